/*
 * Two stateless checks on hosts: one says whether a page's request must be stopped, the other
 * whether a cookie and a site lie on the same domain branch.
 */
#include "host/channels/mini_browser_handler.h"

#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"

#include <QHostAddress>

namespace ostrel::host {

bool miniBrowserBlocksRequest(const QUrl& url, const FetchHostPolicy& policy) {
    QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    // Comes before the localhost test, so a policy can admit a local origin.
    if (policy.trustsOrigin(url)) return false;
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // A host that is a name passes here: no lookup is made, so the policy judges literal addresses
    // only.
    if (!address.setAddress(host)) return false;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https") || scheme == QLatin1String("wss");
    return policy.judgeAddress(address, url.port(secure ? 443 : 80)) != HostBlock::none;
}

bool cookieBelongsToSite(const QString& cookieDomain, const QString& host) {
    QString domain = cookieDomain.toLower();
    if (domain.startsWith(QLatin1Char('.'))) domain.remove(0, 1);
    const QString site = host.toLower();
    if (domain.isEmpty() || site.isEmpty()) return false;
    return domain == site || site.endsWith(QLatin1Char('.') + domain) || domain.endsWith(QLatin1Char('.') + site);
}

}  // namespace ostrel::host
