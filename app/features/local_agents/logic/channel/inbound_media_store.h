#pragma once

// Downloads a turn's attachments into the agent's inbox folder, so the agent's program reads them
// as files. Any chat member chooses the addresses, so every hop goes through the address check,
// no credential is sent, and the names are made safe and kept inside the inbox.
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class HttpTransport;
class ServiceEndpoints;

class InboundMediaStore {
public:
    static constexpr qint64 maxFileBytes = 104857600;
    static constexpr int keptFiles = 40;
    static constexpr std::chrono::seconds receiveTimeout{30};
    static constexpr int maxRedirects = 5;

    /// `serviceOrigin` completes relative addresses; `policy` judges every hop. The transport
    /// is the store's own: it carries no credential of the app or the agent.
    InboundMediaStore(std::shared_ptr<HttpTransport> http, QString serviceOrigin,
                      std::shared_ptr<const FetchHostPolicy> policy, HostResolver resolver);

    /// Public addresses and the service's own media origin.
    static std::shared_ptr<const FetchHostPolicy> servicePolicy(const ServiceEndpoints& endpoints);

    /// Lands each attachment in order, one after the other; the ones that landed, in input order.
    /// A failing attachment is left out; a failure to make the inbox fails the whole call.
    QCoro::Task<QList<LandedMedia>> land(QList<InboundMedia> items, QString agentUserId);

    /// The support folder's "local_agents/inbox/" + the agent's user id.
    static QString inboxPathFor(const QString& agentUserId);
    /// The file name an attachment lands under: a stem from the address, "-", the display name,
    /// both without path separators or characters other systems refuse. None when the address
    /// has no path segment.
    static std::optional<QString> safeName(const InboundMedia& item, int position);
    /// The address to fetch: absolute http(s) as given, else the origin, one "/", the address.
    static QString absoluteAddress(const QString& url, const QString& serviceOrigin);

private:
    struct Landing;

    /// Streams the address into a 0600 temporary file of the inbox, renamed to `path` once whole.
    static QCoro::Task<bool> download(std::shared_ptr<HttpTransport> http, std::shared_ptr<const FetchHostPolicy> policy,
                                      HostResolver resolver, QUrl address, QString inbox, QString path);
    static void prune(const QString& inbox);

    std::shared_ptr<HttpTransport> m_http;
    QString m_serviceOrigin;
    std::shared_ptr<const FetchHostPolicy> m_policy;
    HostResolver m_resolver;
};

}  // namespace ostrel
