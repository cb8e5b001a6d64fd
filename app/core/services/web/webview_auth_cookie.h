#pragma once

// The "access_token" cookie that lets the service's web pages and opened Glimlets recognise the
// signed-in user, and the same credential as a request header for plain page fetches.
#include "app/core/services/web/web_services.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// One cookie to set: `url` is "https://" + the cookie domain's host, `value` the access token.
struct AuthCookieSpec {
    QString url;
    QString name;
    QString value;
    friend bool operator==(const AuthCookieSpec&, const AuthCookieSpec&) = default;
};

/// "." + the host of the product website's origin.
QString webCookieDomainFor(const QString& websiteOrigin);
/// The Glimlet platform's domain with a leading dot: the host suffix (".apps.platform.tld") without
/// its leading dot and its application label. Empty for a suffix of fewer than two labels after it.
QString glimletCookieDomainForSuffix(const QString& glimletHostSuffix);

/// One cookie per cookie domain, in their order; empty for an absent or empty token.
QList<AuthCookieSpec> authCookieSpecs(const std::optional<QString>& token, const QStringList& cookieDomains);
/// The cookie for the Glimlet cookie domain; none for an empty token or domain.
std::optional<AuthCookieSpec> glimletCookieSpec(const QString& token, const QString& glimletCookieDomain);

/// The "Cookie" header for a Glimlet page request, only over https, only to a Glimlet host the user
/// has opened (`openedHosts` lower case), and only with a token; empty otherwise, so a page the
/// user never opened never learns the token.
QMap<QString, QString> glimletAuthHeaders(const QUrl& url, const std::optional<QString>& token,
                                          const QSet<QString>& openedHosts);

/// The cookie store of the embedded web views. Both operations may throw; the chain swallows it.
class WebviewCookieStore {
public:
    virtual ~WebviewCookieStore() = default;
    virtual QCoro::Task<void> setCookie(AuthCookieSpec cookie) = 0;
    virtual QCoro::Task<void> deleteCookies(QString cookieDomain) = 0;
};

/// The desktop's store: Glimlet windows get the token in their "open" call and the web views keep
/// their own stores, so there is nothing to write here.
class InAppWebViewCookieStore final : public WebviewCookieStore {
public:
    QCoro::Task<void> setCookie(AuthCookieSpec cookie) override;
    QCoro::Task<void> deleteCookies(QString cookieDomain) override;
};

/// Runs every cookie operation after the previous one, across all instances, in call order; a
/// failed operation does not stop later ones and its caller's wait still completes.
class ChainedWebviewAuthCookie final : public WebviewAuthCookie {
public:
    ChainedWebviewAuthCookie(std::shared_ptr<WebviewCookieStore> store, QStringList cookieDomains,
                             QString glimletCookieDomain);

    QCoro::Task<void> sync(const std::optional<QString>& accessToken) override;
    QCoro::Task<void> syncGlimlet(const std::optional<QString>& accessToken) override;
    QCoro::Task<void> clear() override;
    QCoro::Task<void> clearGlimlet() override;

private:
    std::shared_ptr<WebviewCookieStore> m_store;
    QStringList m_cookieDomains;
    QString m_glimletCookieDomain;
};

}  // namespace ostrel
