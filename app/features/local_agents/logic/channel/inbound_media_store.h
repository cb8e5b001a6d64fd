#pragma once

// Downloads a turn's attachments into the agent's inbox folder, so the agent's program reads them
// as files. Any chat member chooses the addresses, so every hop goes through the address check,
// no credential is sent, and the names are made safe and kept inside the inbox.
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"

#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;

class InboundMediaStore {
public:
    static constexpr qint64 maxFileBytes = 104857600;
    static constexpr int keptFiles = 40;
    static constexpr std::chrono::seconds receiveTimeout{30};
    static constexpr int maxRedirects = 5;

    /// `serviceOrigin` completes relative addresses; `policy` judges every hop.
    InboundMediaStore(std::shared_ptr<HttpTransport> http, QString serviceOrigin,
                      std::shared_ptr<const FetchHostPolicy> policy, HostResolver resolver);

    /// Lands each attachment in order, one after the other; the ones that landed, in input order.
    /// A failing attachment is left out; a failure to make the inbox fails the whole call.
    QCoro::Task<QList<LandedMedia>> land(QList<InboundMedia> items, QString agentUserId);

    /// The support folder's "local_agents/inbox/" + the agent's user id.
    static QString inboxPathFor(const QString& agentUserId);
    /// The file name an attachment lands under: a stem from the address, "-", the display name.
    static QString safeName(const InboundMedia& item, int position);
    /// The address to fetch: absolute http(s) as given, else the origin, one "/", the address.
    static QString absoluteAddress(const QString& url, const QString& serviceOrigin);

private:
    QCoro::Task<bool> download(QString address, QString path);
    static void prune(const QString& inbox);

    std::shared_ptr<HttpTransport> m_http;
    QString m_serviceOrigin;
    std::shared_ptr<const FetchHostPolicy> m_policy;
    HostResolver m_resolver;
};

}  // namespace ostrel
