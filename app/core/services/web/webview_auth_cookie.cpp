#include "app/core/services/web/webview_auth_cookie.h"

#include "app/core/services/glimlet/glimlet_links.h"
#include "app/framework/async/turn_queue.h"

#include <QCoreApplication>
#include <QDebug>
#include <exception>

namespace ostrel {

namespace {

const QString kAuthCookieName = QStringLiteral("access_token");

/// Exactly one leading dot is dropped: "..a.b" keeps its second.
QString cookieApexHost(const QString& domain) {
    return domain.startsWith(QLatin1Char('.')) ? domain.mid(1) : domain;
}

AuthCookieSpec authCookieSpecFor(const QString& domain, const QString& token) {
    return {QStringLiteral("https://") + cookieApexHost(domain), kAuthCookieName, token};
}

/// The process-wide chain: sign-out deletions queue behind sets still pending from any instance.
TurnQueue& cookieOperationQueue() {
    static TurnQueue queue(QCoreApplication::instance());
    return queue;
}

/// Waits for its turn, then runs the store calls; a store failure ends this operation only.
QCoro::Task<void> runChained(std::shared_ptr<WebviewCookieStore> store, QList<AuthCookieSpec> sets,
                             QStringList deletions) {
    TurnQueue& queue = cookieOperationQueue();
    auto waiting = queue.wait();
    co_await waiting;
    const TurnQueue::Turn turn(queue);
    try {
        for (const AuthCookieSpec& cookie : sets) {
            auto setting = store->setCookie(cookie);
            co_await setting;
        }
        for (const QString& domain : deletions) {
            auto deleting = store->deleteCookies(domain);
            co_await deleting;
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "[webview_auth_cookie] store operation failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "[webview_auth_cookie] store operation failed";
    }
}

}  // namespace

QString webCookieDomainFor(const QString& websiteOrigin) {
    return QLatin1Char('.') + QUrl(websiteOrigin).host().toLower();
}

QString glimletCookieDomainForSuffix(const QString& glimletHostSuffix) {
    QStringList labels = glimletHostSuffix.trimmed().toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (labels.size() < 3) return {};
    labels.removeFirst();
    return QLatin1Char('.') + labels.join(QLatin1Char('.'));
}

QList<AuthCookieSpec> authCookieSpecs(const std::optional<QString>& token, const QStringList& cookieDomains) {
    QList<AuthCookieSpec> cookies;
    if (!token || token->isEmpty()) return cookies;
    for (const QString& domain : cookieDomains) cookies.append(authCookieSpecFor(domain, *token));
    return cookies;
}

std::optional<AuthCookieSpec> glimletCookieSpec(const QString& token, const QString& glimletCookieDomain) {
    if (token.isEmpty() || glimletCookieDomain.isEmpty()) return std::nullopt;
    return authCookieSpecFor(glimletCookieDomain, token);
}

QMap<QString, QString> glimletAuthHeaders(const QUrl& url, const std::optional<QString>& token,
                                          const QSet<QString>& openedHosts) {
    if (!token || token->isEmpty()) return {};
    if (url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) != 0) return {};
    if (!isGlimletUrl(url.toString())) return {};
    if (!openedHosts.contains(url.host().toLower())) return {};
    return {{QStringLiteral("Cookie"), kAuthCookieName + QLatin1Char('=') + *token}};
}

QCoro::Task<void> InAppWebViewCookieStore::setCookie(AuthCookieSpec) { co_return; }

QCoro::Task<void> InAppWebViewCookieStore::deleteCookies(QString) { co_return; }

ChainedWebviewAuthCookie::ChainedWebviewAuthCookie(std::shared_ptr<WebviewCookieStore> store,
                                                   QStringList cookieDomains, QString glimletCookieDomain)
    : m_store(std::move(store)),
      m_cookieDomains(std::move(cookieDomains)),
      m_glimletCookieDomain(std::move(glimletCookieDomain)) {}

QCoro::Task<void> ChainedWebviewAuthCookie::sync(const std::optional<QString>& accessToken) {
    QList<AuthCookieSpec> cookies = authCookieSpecs(accessToken, m_cookieDomains);
    if (cookies.isEmpty()) return clear();
    return runChained(m_store, std::move(cookies), {});
}

QCoro::Task<void> ChainedWebviewAuthCookie::syncGlimlet(const std::optional<QString>& accessToken) {
    const std::optional<AuthCookieSpec> cookie = glimletCookieSpec(accessToken.value_or(QString()), m_glimletCookieDomain);
    if (!cookie) return clearGlimlet();
    return runChained(m_store, {*cookie}, {});
}

QCoro::Task<void> ChainedWebviewAuthCookie::clear() { return runChained(m_store, {}, m_cookieDomains); }

QCoro::Task<void> ChainedWebviewAuthCookie::clearGlimlet() {
    QStringList domains;
    if (!m_glimletCookieDomain.isEmpty()) domains.append(m_glimletCookieDomain);
    return runChained(m_store, {}, domains);
}

}  // namespace ostrel
