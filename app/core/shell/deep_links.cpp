#include "app/core/shell/deep_links.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/utils/route_ids.h"

#include <QUrlQuery>
#include <algorithm>

namespace ostrel {

namespace {

const QString kScheme = QStringLiteral("ostrel");

bool isIdText(const QString& text, qsizetype maxLength) {
    if (text.isEmpty() || text.size() > maxLength) return false;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!ok) return false;
    }
    return true;
}

std::optional<QString> queryValue(const QUrl& uri, const QString& key) {
    const QUrlQuery query(uri);
    if (!query.hasQueryItem(key)) return std::nullopt;
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

QString publicWebOrigin() { return QStringLiteral("https://") + QUrl(Env::websiteOrigin()).host(); }

}  // namespace

QString DeepLink::buildUserLink(const QString& userId) { return kScheme + QStringLiteral("://u/") + userId; }

QString DeepLink::buildShareUrl(const QString& userId) { return publicWebOrigin() + QStringLiteral("/u/") + userId; }

QString DeepLink::buildAgentImageShareUrl(const QString& code) {
    return publicWebOrigin() + QStringLiteral("/ostrel/share?code=") + code;
}

bool isDeepLinkUserId(const QString& id) { return isValidUserId(id); }

bool isDeepLinkShareCode(const QString& code) { return isIdText(code, 128); }

std::optional<QString> userIdForDeepLink(const QUrl& uri) {
    if (!uri.isValid() || uri.scheme() != kScheme || uri.host() != QStringLiteral("u")) return std::nullopt;
    // Segments are taken from the encoded path, so an encoded "/" cannot hide a second one.
    const QStringList segments = uri.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.size() != 1) return std::nullopt;
    const QString id = QUrl::fromPercentEncoding(segments.first().toUtf8());
    if (!isDeepLinkUserId(id)) return std::nullopt;
    return id;
}

bool chatRequestedForDeepLink(const QUrl& uri) {
    return userIdForDeepLink(uri) && queryValue(uri, QStringLiteral("chat")) == QStringLiteral("1");
}

std::optional<QString> draftForDeepLink(const QUrl& uri) { return queryValue(uri, QStringLiteral("draft")); }

std::optional<QString> agentImageCodeForDeepLink(const QUrl& uri) {
    if (!uri.isValid() || uri.scheme() != kScheme || uri.host() != QStringLiteral("shared-agent")) return std::nullopt;
    const std::optional<QString> code = queryValue(uri, QStringLiteral("code"));
    if (!code || !isDeepLinkShareCode(*code)) return std::nullopt;
    return code;
}

bool isRoutableDeepLink(const QUrl& uri) { return userIdForDeepLink(uri) || agentImageCodeForDeepLink(uri); }

std::optional<QUrl> uriFromAndroidIntent(const QUrl& uri) {
    if (uri.scheme() != QStringLiteral("intent")) return std::nullopt;
    const QString schemeKey = QStringLiteral("scheme=");
    const QStringList parts = uri.fragment(QUrl::FullyDecoded).split(QLatin1Char(';'));
    const auto part = std::find_if(parts.begin(), parts.end(), [&](const QString& p) { return p.startsWith(schemeKey); });
    if (part == parts.end()) return std::nullopt;
    const QString scheme = part->mid(schemeKey.size());
    if (scheme.isEmpty()) return std::nullopt;
    QUrl rewritten = uri;
    rewritten.setScheme(scheme);
    rewritten.setFragment(QString());
    if (!rewritten.isValid() || rewritten.scheme() != scheme.toLower()) return std::nullopt;
    return rewritten;
}

bool isRoutableDeepLinkNavigation(const QUrl& uri) { return isRoutableDeepLink(uriFromAndroidIntent(uri).value_or(uri)); }

InAppDeepLinks& InAppDeepLinks::instance() {
    static InAppDeepLinks links;
    return links;
}

void InAppDeepLinks::emitLink(const QUrl& uri) { Q_EMIT instance().linkEmitted(uri); }

}  // namespace ostrel
