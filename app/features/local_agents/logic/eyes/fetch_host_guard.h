#pragma once

// The address check of every hop of a fetch that a chat member can steer. A host name is resolved
// once, every address it gives is judged, and the connection goes to one of the judged addresses
// (HttpRequest::connectTo), so a name cannot pass the check and then resolve elsewhere.
#include "app/features/local_agents/logic/eyes/host_classification.h"
#include "app/framework/errors/app_exception.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Scheduler;

/// Which targets a fetch may reach. Production admits public addresses, plus origins it trusts
/// by name (the service's own media origin); tests add their loopback servers.
class FetchHostPolicy {
public:
    virtual ~FetchHostPolicy() = default;
    /// Whether the URL's origin is reached by name, without the address check.
    virtual bool trustsOrigin(const QUrl& url) const = 0;
    /// The verdict on one address a host name resolved to; none admits it.
    virtual HostBlock judgeAddress(const QHostAddress& address, int port) const = 0;
};

/// Public addresses only, plus the given origins ("scheme://host[:port]", compared with their
/// default port filled in).
class PublicFetchPolicy : public FetchHostPolicy {
public:
    explicit PublicFetchPolicy(QStringList trustedOrigins = {});
    bool trustsOrigin(const QUrl& url) const override;
    HostBlock judgeAddress(const QHostAddress& address, int port) const override;

private:
    QList<QUrl> m_trusted;
};

/// The addresses a host name resolves to; throws when it cannot be resolved.
using HostResolver = std::function<QCoro::Task<QList<QHostAddress>>(QString host)>;

/// The system's resolver, given up after `timeout` of the scheduler's time.
HostResolver systemHostResolver(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds timeout);

/// A target the policy refused.
class FetchBlockedException : public AppException {
public:
    FetchBlockedException(HostBlock block, const QString& message) : AppException(message), m_block(block) {}
    HostBlock block() const { return m_block; }

private:
    HostBlock m_block;
};

/// One checked hop: connect to `address` when set, else by the URL's own host (a trusted origin).
struct PinnedTarget {
    QUrl url;
    std::optional<QHostAddress> address;
};

/// Checks `url` and pins it to a checked address. Throws FetchBlockedException when the policy
/// refuses the URL or any address its host resolves to, and the resolver's failure when the host
/// does not resolve.
QCoro::Task<PinnedTarget> resolveAndPin(QUrl url, std::shared_ptr<const FetchHostPolicy> policy,
                                        HostResolver resolver);

}  // namespace ostrel
