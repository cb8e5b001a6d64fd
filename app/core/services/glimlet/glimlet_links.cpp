/*
 * Recognises Glimlet addresses by scheme and host suffix, and derives from them the forms the app
 * uses: the address with a language, the origin, and a short label. Finding a link in text and
 * testing a whole text for being one both rest on the same URL check. Text that does not qualify
 * comes back unchanged or as no value, and nothing here keeps state.
 */
#include "app/core/services/glimlet/glimlet_links.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/locale_pref.h"
#include "app/core/text/link_candidates.h"
#include "app/l10n/app_localizations.h"

#include <QUrl>
#include <QUrlQuery>

namespace ostrel {

namespace {

constexpr qsizetype kShortGlimletIdLength = 8;

bool isWebScheme(const QString& scheme) {
    const QString lower = scheme.toLower();
    return lower == QLatin1String("http") || lower == QLatin1String("https");
}

}  // namespace

bool isGlimletUrlUnder(const QString& text, const QString& hostSuffix) {
    const QUrl url(text.trimmed());
    if (!url.isValid() || !isWebScheme(url.scheme())) return false;
    const QString host = url.host().toLower();
    // The suffix begins with a dot, so "xg.test" does not pass for ".g.test". The length check
    // turns away a host that is nothing but the suffix.
    return host.size() > hostSuffix.size() && host.endsWith(hostSuffix);
}

bool isGlimletUrl(const QString& text) { return isGlimletUrlUnder(text, Env::glimletHostSuffix()); }

std::optional<QString> firstGlimletUrl(const QString& text) {
    return firstLinkCandidate(text, [](const QString& candidate) { return isGlimletUrl(candidate); });
}

bool isBareGlimletLink(const QString& text) {
    const QString trimmed = text.trimmed();
    // Without a candidate the left side is empty and equals no string, so blank text is not a
    // link.
    return firstGlimletUrl(trimmed) == trimmed;
}

QString glimletUrlWithLang(const QString& url) {
    QUrl parsed(url);
    if (!parsed.isValid()) return url;
    QUrlQuery query(parsed);
    // Removing all of them first keeps a single "lang": with English active,
    // "?lang=de&x=1&lang=fr" becomes "?x=1&lang=en".
    query.removeAllQueryItems(QStringLiteral("lang"));
    query.addQueryItem(QStringLiteral("lang"), languageTagOf(activeLocale()));
    parsed.setQuery(query);
    if (parsed.path().isEmpty()) parsed.setPath(QStringLiteral("/"));
    return parsed.toString(QUrl::FullyEncoded);
}

QString shortGlimletHostLabel(const QString& host) {
    const QString lower = host.trimmed().toLower();
    const QString& suffix = Env::glimletHostSuffix();
    if (!lower.endsWith(suffix)) return host;
    const QString label = lower.left(lower.size() - suffix.size());
    if (!label.startsWith(QLatin1String("app-"))) return host;
    // For "app-1234567890" plus the suffix, mid(4) skips "app-" and the first 8 characters remain:
    // "app-12345678". A shorter identifier is kept whole.
    return QStringLiteral("app-") + label.mid(4).left(kShortGlimletIdLength);
}

std::optional<QString> glimletOriginUrl(const QString& url) {
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty() || !isWebScheme(parsed.scheme())) return std::nullopt;
    QString origin = parsed.scheme() + QStringLiteral("://") + parsed.host(QUrl::FullyEncoded);
    // The port is -1 when the URL names none; one that is written out is kept, even the scheme's
    // default.
    if (parsed.port() != -1) origin += QLatin1Char(':') + QString::number(parsed.port());
    return origin + QLatin1Char('/');
}

QString resolveGlimletName(const QString& storedName, const QString& host, const std::optional<GlimletIdentity>& identity) {
    if (identity) {
        const QString own = identity->name.trimmed();
        if (!own.isEmpty()) return own;
    }
    const QString stored = storedName.trimmed();
    // A stored name equal to the host, ignoring case, says nothing new, so the shorter label is
    // preferred.
    if (!stored.isEmpty() && stored.toLower() != host.toLower()) return stored;
    return shortGlimletHostLabel(host);
}

}  // namespace ostrel
