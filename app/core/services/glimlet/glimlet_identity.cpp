/*
 * Turns a Glimlet page into the name and icon it declares. The fetcher takes the opened hosts and
 * the token once per call, hands the page fetch a callback that makes the headers for each request
 * URL, and passes the loaded page to the HTML parser. The parser picks a title and an icon link
 * from the head facts and yields the empty identity for a platform error page. A failed fetch
 * gives the same empty identity, so callers need no error path.
 */
#include "app/core/services/glimlet/glimlet_identity.h"

#include "app/core/services/web/webview_auth_cookie.h"
#include "app/core/text/html_head_facts.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUrl>
#include <exception>

namespace ostrel {

namespace {

constexpr qsizetype kGlimletNameCap = 160;

// A title element holding just whitespace counts as absent, so the search goes on to
// "application-name".
std::optional<QString> firstNonBlankTitle(const HtmlHeadFacts& facts) {
    if (std::optional<QString> title = facts.metaValue(QStringLiteral("og:title"))) return title;
    if (facts.titleText()) {
        const QString text = facts.titleText()->trimmed();
        if (!text.isEmpty()) return text;
    }
    return facts.metaValue(QStringLiteral("application-name"));
}

// The first "icon" link ends the search even when a touch icon came before it; otherwise the first
// touch icon is used. Links without a usable href are passed over, so they don't block a later
// one.
QString glimletIconUrlOf(const HtmlHeadFacts& facts, const QString& pageUrl) {
    std::optional<QString> icon;
    std::optional<QString> touchIcon;
    for (const HtmlLinkTag& link : facts.links()) {
        if (!link.href) continue;
        const QString href = link.href->trimmed();
        if (href.isEmpty()) continue;
        // Whole tokens are compared: "shortcut icon" splits into "shortcut" and "icon" and
        // matches, while "mask-icon" stays one token and does not.
        const QStringList tokens =
            link.rel.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (tokens.contains(QLatin1String("icon"))) {
            icon = href;
            break;
        }
        if (!touchIcon && (tokens.contains(QLatin1String("apple-touch-icon")) ||
                           tokens.contains(QLatin1String("apple-touch-icon-precomposed")))) {
            touchIcon = href;
        }
    }
    const std::optional<QString> reference = icon ? icon : touchIcon;
    if (!reference) return {};
    // A relative href such as "/i.png" takes scheme and host from the page. The scheme is checked
    // after resolving, so a "data:" icon gives no icon.
    const QUrl resolved = QUrl(pageUrl).resolved(QUrl(*reference));
    const QString scheme = resolved.scheme().toLower();
    if (!resolved.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) return {};
    return resolved.toString();
}

HttpHeaders toHttpHeaders(const QMap<QString, QString>& headers) {
    HttpHeaders out;
    for (auto it = headers.begin(); it != headers.end(); ++it) out.append({it.key().toUtf8(), it.value().toUtf8()});
    return out;
}

QCoro::Task<std::optional<CappedHtmlPage>> fetchGlimletPageCapped(QString url, HeadersFor headersFor) {
    return fetchCappedHtml(std::move(url), std::nullopt, nullptr, std::move(headersFor));
}

}  // namespace

bool isGlimletPlatformErrorTitle(const QString& title) {
    // Matches "404 Not Found · Ostrel Glimlet"; a title such as "2048 · Ostrel Glimlet" does not
    // match, because whitespace must follow exactly three digits.
    static const QRegularExpression errorTitle(QStringLiteral("^[0-9]{3}\\s.*·\\s*Ostrel Glimlet$"));
    return errorTitle.match(title.trimmed()).hasMatch();
}

GlimletIdentity parseGlimletIdentityHtml(const QString& pageUrl, const QString& html) {
    const HtmlHeadFacts facts = HtmlHeadFacts::parse(html);
    const QString name = firstNonBlankTitle(facts).value_or(QString()).trimmed().left(kGlimletNameCap);
    // Leaves before the icon is read, so an error page's icon is not taken for the Glimlet's own.
    if (isGlimletPlatformErrorTitle(name)) return {};
    return {name, glimletIconUrlOf(facts, pageUrl)};
}

GlimletIdentityFetcher::GlimletIdentityFetcher(TokenReader readToken, OpenedHostsReader readOpenedHosts,
                                               GlimletPageFetch fetchPage)
    : m_readToken(std::move(readToken)),
      m_readOpenedHosts(std::move(readOpenedHosts)),
      m_fetchPage(fetchPage ? std::move(fetchPage) : GlimletPageFetch(fetchGlimletPageCapped)) {}

QCoro::Task<GlimletIdentity> GlimletIdentityFetcher::fetch(QString url) const {
    // Copies: the fetcher may go away while the page loads.
    const GlimletPageFetch fetchPage = m_fetchPage;
    const QSet<QString> openedHosts = m_readOpenedHosts ? m_readOpenedHosts() : QSet<QString>();
    // The secure store is not even asked while no Glimlet could receive the token.
    const std::optional<QString> token =
        openedHosts.isEmpty() || !m_readToken ? std::nullopt : m_readToken();
    // Captures by value, because the headers are asked for while the load is running. Each request
    // URL is judged by itself against the same snapshot of hosts and token.
    HeadersFor headersFor = [token, openedHosts](const QUrl& requestUrl) {
        return toHttpHeaders(glimletAuthHeaders(requestUrl, token, openedHosts));
    };
    std::optional<CappedHtmlPage> page;
    try {
        auto fetching = fetchPage(url, std::move(headersFor));
        page = co_await std::move(fetching);
    } catch (const std::exception& error) {
        qDebug().noquote() << "[glimlet_identity] fetch failed:" << error.what();
        co_return GlimletIdentity{};
    } catch (...) {
        qDebug().noquote() << "[glimlet_identity] fetch failed";
        co_return GlimletIdentity{};
    }
    if (!page) co_return GlimletIdentity{};
    // The loaded page's own address, not the requested one, is the base for a relative icon.
    co_return parseGlimletIdentityHtml(page->uri.toString(), page->html);
}

}  // namespace ostrel
