/*
 * Turns configured origin strings into checked, normalised addresses for REST, realtime, upload
 * and website use. The constructor passes both origins through validatedOrigin() and the suffix
 * through validGlimletHostSuffix(), and throws if one is refused, so a finished object holds only
 * accepted values. Env builds one such object from the environment and shares it across the
 * process.
 */
#include "app/core/network/service_endpoints.h"

#include <QDebug>
#include <QHostAddress>
#include <QRegularExpression>

namespace ostrel {

namespace {

/// A scheme, a host, an optional port, nothing else. Returns the normalised origin text.
QString validatedOrigin(const QString& text, const char* what) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const auto fail = [&](const QString& why) -> ServiceOriginException {
        return ServiceOriginException(QStringLiteral("%1 \"%2\" is unusable: %3").arg(QLatin1String(what), text, why));
    };
    // A bare host name without a scheme parses as a relative path, so its host is empty and it
    // stops here.
    if (!url.isValid() || url.host().isEmpty()) throw fail(QStringLiteral("not an absolute URL with a host"));
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        throw fail(QStringLiteral("only http and https are supported"));
    if ((!url.path().isEmpty() && url.path() != QLatin1String("/")) || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty())
        throw fail(QStringLiteral("an origin has no path, query, fragment or user"));
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw fail(QStringLiteral("plain http is allowed for loopback hosts only"));
    // RemovePath drops the single "/" that the path check lets through, so "/v1" can be appended
    // without doubling the slash.
    return url.toString(QUrl::RemovePath | QUrl::FullyEncoded);
}

}  // namespace

bool isLoopbackHost(const QString& host) {
    QString bare = host;
    // IPv6 hosts may come in brackets: "[::1]" becomes "::1", the form QHostAddress parses.
    if (bare.startsWith(u'[') && bare.endsWith(u']')) bare = bare.mid(1, bare.size() - 2);
    if (bare.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(bare);
    // Any other host name gives a null address and does not count; no DNS lookup is made.
    return !address.isNull() && address.isLoopback();
}

std::optional<QString> ServiceEndpoints::validGlimletHostSuffix(const QString& text) {
    // A label has 1 to 63 characters (one, up to 61 more, one) and no hyphen at either end. Two
    // labels are the minimum: ".apps.example" passes, ".example" does not.
    static const QRegularExpression suffixPattern(
        QStringLiteral("^(\\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?){2,}$"));
    const QString suffix = text.trimmed().toLower();
    if (!suffixPattern.match(suffix).hasMatch()) return std::nullopt;
    return suffix;
}

QString ServiceEndpoints::glimletHostSuffixFromEnvironment() {
    const QString configured = qEnvironmentVariable("OSTREL_GLIMLET_HOST_SUFFIX");
    if (configured.isEmpty()) return defaultGlimletHostSuffix;
    if (const std::optional<QString> suffix = validGlimletHostSuffix(configured)) return *suffix;
    // Warns and goes on with the default, whereas the constructor throws for the same text.
    qWarning().noquote() << "[endpoints] OSTREL_GLIMLET_HOST_SUFFIX" << configured
                         << "is not \".\" followed by at least two host labels; using" << defaultGlimletHostSuffix;
    return defaultGlimletHostSuffix;
}

ServiceEndpoints::ServiceEndpoints(const QString& serviceOrigin, const QString& websiteOrigin,
                                   const QString& glimletHostSuffix) {
    QString origin = serviceOrigin.trimmed();
    // Takes off one "/"; validatedOrigin() tolerates one more, so three in a row are refused.
    if (origin.endsWith(u'/')) origin.chop(1);
    m_apiOrigin = validatedOrigin(origin, "service origin");

    const QUrl api(m_apiOrigin);
    QUrl ws = api;
    // Validation leaves only https or http, so the other branch means plain http. The copy keeps
    // host and port: https on port 8443 becomes wss on 8443.
    ws.setScheme(api.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    ws.setPath(QStringLiteral("/ws"));
    m_wsBaseUrl = ws.toString(QUrl::FullyEncoded);

    QString website = websiteOrigin.trimmed();
    website.remove(QRegularExpression(QStringLiteral("/+$")));
    m_websiteOrigin = validatedOrigin(website, "website origin");

    // Checked here as well because callers can pass a suffix of their own; the trimmed, lower-case
    // form is what gets stored.
    const std::optional<QString> suffix = validGlimletHostSuffix(glimletHostSuffix);
    if (!suffix) {
        throw ServiceOriginException(
            QStringLiteral("Glimlet host suffix \"%1\" is unusable: not \".\" followed by at least two host labels")
                .arg(glimletHostSuffix));
    }
    m_glimletHostSuffix = *suffix;
}

ServiceEndpoints ServiceEndpoints::fromEnvironment() {
    const QString service = qEnvironmentVariable("OSTREL_SERVICE_ORIGIN");
    const QString website = qEnvironmentVariable("OSTREL_WEBSITE_ORIGIN");
    return ServiceEndpoints(service.isEmpty() ? defaultServiceOrigin : service,
                            website.isEmpty() ? defaultWebsiteOrigin : website, glimletHostSuffixFromEnvironment());
}

QString ServiceEndpoints::resolveFileUrl(const QString& url) const {
    if (url.isEmpty()) return QString();
    if (url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"))) return url;
    // A service-relative path without its leading "/" ("uploads/a.png") would otherwise run into
    // the host name.
    if (url.startsWith(u'/') || m_apiOrigin.endsWith(u'/')) return m_apiOrigin + url;
    return m_apiOrigin + u'/' + url;
}

const QString& Env::glimletHostSuffix() {
    // Initialised once, on the first call, so later changes to the environment have no effect.
    static const QString suffix = ServiceEndpoints::glimletHostSuffixFromEnvironment();
    return suffix;
}

const ServiceEndpoints& Env::endpoints() {
    // If construction throws, the static stays uninitialised and the next call tries again, so
    // callers must expect the exception more than once.
    static const ServiceEndpoints endpoints = ServiceEndpoints::fromEnvironment();
    return endpoints;
}

}  // namespace ostrel
