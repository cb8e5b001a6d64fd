#pragma once

// Fetches one web page for the agent with strict bounds: redirects followed by hand, each hop's
// host resolved and checked and the connection made to a checked address, 10 s to the response
// headers, 20 s to read the body, at most 2 MiB of it, and nothing kept between fetches.
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/features/local_agents/logic/eyes/host_classification.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <variant>

namespace ostrel {

class Scheduler;

struct FetchSuccess {
    QString body;
    /// After redirects.
    QUrl finalUrl;
    /// Lower case, parameters removed.
    QString mimeType;
    /// The body stopped at the size cap or at the reading bound.
    bool truncated = false;
};

struct FetchFailed {
    /// Completes "I couldn't read that page — ...".
    QString reason;
    /// Only for HTTP error statuses.
    std::optional<int> httpStatus;
};

struct FetchBlocked {
    HostBlock block = HostBlock::none;
};

struct FetchUnsupportedType {
    QString mimeType;
};

using FetchOutcome = std::variant<FetchSuccess, FetchFailed, FetchBlocked, FetchUnsupportedType>;

class HttpPageFetcher {
public:
    static constexpr int maxRedirects = 5;
    static constexpr qint64 maxBodyBytes = 2 * 1024 * 1024;
    static constexpr std::chrono::milliseconds headersTimeout{10000};
    static constexpr std::chrono::milliseconds readingTimeout{20000};

    HttpPageFetcher(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<const FetchHostPolicy> policy,
                    HostResolver resolver);

    /// Never throws for network trouble; every such outcome is a FetchFailed.
    QCoro::Task<FetchOutcome> fetch(QString address) const;

    /// The verdict of this fetcher's address check on `url` (none when a fetch may go there), for
    /// pages another client loads. Throws when the host does not resolve.
    QCoro::Task<HostBlock> judgeTarget(QUrl url) const;

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<const FetchHostPolicy> m_policy;
    HostResolver m_resolver;
};

}  // namespace ostrel
