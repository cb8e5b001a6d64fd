/*
 * Decides where one hop of a fetch may connect. resolveAndPin lets a trusted origin through by
 * name; for other URLs it judges scheme and literal host first, then resolves the name and judges
 * the addresses found, and returns the first of them. The system resolver bridges Qt's callback
 * lookup into a coroutine with a time limit. A refusal travels as FetchBlockedException, a failed
 * lookup as another exception, so callers can tell them apart.
 */
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"

#include "app/framework/async/shared_completion.h"
#include "app/framework/time/scheduler.h"

#include <QHostInfo>
#include <QObject>

namespace ostrel {

namespace {

int fetchDefaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

bool sameFetchOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && fetchDefaultPort(a) == fetchDefaultPort(b);
}

QString describeHostBlock(HostBlock block) {
    switch (block) {
    case HostBlock::none: break;
    case HostBlock::badScheme: return QStringLiteral("not an http(s) address");
    case HostBlock::loopback: return QStringLiteral("a loopback address");
    case HostBlock::privateNetwork: return QStringLiteral("a private network address");
    case HostBlock::linkLocal: return QStringLiteral("a link-local address");
    }
    return QStringLiteral("an address that may be fetched");
}

QCoro::Task<QList<QHostAddress>> lookUpHostOnSystem(QString host, std::shared_ptr<Scheduler> scheduler,
                                                    std::chrono::milliseconds timeout) {
    SharedCompletion<QHostInfo> done;
    // The answer is dropped with its context when the wait gave up first.
    auto context = std::make_unique<QObject>();
    const int lookupId = QHostInfo::lookupHost(host, context.get(), [done](const QHostInfo& info) mutable {
        done.resolve(info);
    });
    QHostInfo info;
    try {
        auto waiting = done.waitFor(*scheduler, timeout);
        info = co_await waiting;
    } catch (const TimeoutException&) {
        // The lookup is cancelled before the exception goes on to the caller, where the page
        // fetcher reports it as a timeout.
        QHostInfo::abortHostLookup(lookupId);
        throw;
    }
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw AppException(QStringLiteral("could not resolve the host: ") + info.errorString());
    co_return info.addresses();
}

}  // namespace

PublicFetchPolicy::PublicFetchPolicy(QStringList trustedOrigins) {
    for (const QString& origin : trustedOrigins) {
        const QUrl url(origin);
        // An entry without a scheme, such as "media.example", parses as a bare path with no host
        // and is dropped here.
        if (url.isValid() && !url.host().isEmpty()) m_trusted << url;
    }
}

bool PublicFetchPolicy::trustsOrigin(const QUrl& url) const {
    for (const QUrl& trusted : m_trusted) {
        if (sameFetchOrigin(trusted, url)) return true;
    }
    return false;
}

HostBlock PublicFetchPolicy::judgeAddress(const QHostAddress& address, int) const { return classifyAddress(address); }

HostResolver systemHostResolver(std::shared_ptr<Scheduler> scheduler, std::chrono::milliseconds timeout) {
    return [scheduler, timeout](QString host) { return lookUpHostOnSystem(std::move(host), scheduler, timeout); };
}

QCoro::Task<PinnedTarget> resolveAndPin(QUrl url, std::shared_ptr<const FetchHostPolicy> policy, HostResolver resolver) {
    // This comes before the address rules, so a trusted origin skips them all and is returned
    // without an address.
    if (policy->trustsOrigin(url)) co_return PinnedTarget{url, std::nullopt};
    // Bad schemes, localhost names and refused literals end here without a lookup. The policy's
    // judgeAddress is not asked about them, so a policy that wants to admit a literal loopback
    // server has to trust its origin.
    const HostBlock literalBlock = classifyFetchHost(url);
    if (literalBlock != HostBlock::none)
        throw FetchBlockedException(literalBlock, QStringLiteral("refused to fetch ") + describeHostBlock(literalBlock));

    const int port = fetchDefaultPort(url);
    QList<QHostAddress> addresses;
    QHostAddress literal;
    if (literal.setAddress(url.host())) {
        addresses << literal;
    } else {
        auto resolving = resolver(url.host());
        addresses = co_await resolving;
    }
    if (addresses.isEmpty()) throw AppException(QStringLiteral("the host resolved to no address"));
    // Every address is judged: a name that also points inward is refused as a whole, whichever
    // address a connection would have picked.
    for (const QHostAddress& address : addresses) {
        const HostBlock block = policy->judgeAddress(address, port);
        if (block != HostBlock::none)
            throw FetchBlockedException(block, QStringLiteral("refused to fetch ") + describeHostBlock(block));
    }
    co_return PinnedTarget{url, addresses.front()};
}

}  // namespace ostrel
