/*
 * Sorts a page into content, empty shell or sign-in wall from its text length, addresses, markup
 * and refusal status. The checks run from the strongest sign to the weakest and the first match
 * decides: a redirect to a sign-in address, then a 401 or 403, then a short text, then a password
 * field beside a somewhat longer text. Plain text skips all of these and is judged only by being
 * empty or not.
 */
#include "app/features/local_agents/logic/eyes/page_judge.h"

#include <QRegularExpression>

namespace ostrel {

namespace {

constexpr int kShortPage = 300;
constexpr int kShortPageWithPassword = 600;

// Only quoted href values are looked at, on any element. A relative one such as "/login?next=/a"
// has no host and is matched by its path or query.
bool pageOffersSignInLink(const QString& html) {
    static const QRegularExpression href(QStringLiteral(R"(href\s*=\s*["']([^"']*)["'])"),
                                         QRegularExpression::CaseInsensitiveOption);
    for (auto it = href.globalMatch(html); it.hasNext();) {
        const QString value = it.next().captured(1);
        if (value.isEmpty()) continue;
        const QUrl url(value);
        if (!url.isValid()) continue;
        const QString query = url.query().toLower();
        if (looksLikeSignInUrl(url) || query.contains(QLatin1String("login")) || query.contains(QLatin1String("signin")))
            return true;
    }
    return false;
}

/// Searched tag by tag: the attribute part of an `<input` cannot cross its ">", and every `<input`
/// before the same ">" sees a part of the same span, so each character is read about once.
bool pageHasPasswordField(const QString& html) {
    // The leading whitespace keeps attributes such as data-type from matching.
    static const QRegularExpression type(QStringLiteral(R"(\stype\s*=\s*["']?password)"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QStringView view(html);
    qsizetype at = view.indexOf(QLatin1String("<input"), 0, Qt::CaseInsensitive);
    while (at >= 0) {
        qsizetype end = view.indexOf(QLatin1Char('>'), at);
        if (end < 0) end = view.size();
        if (type.match(view.mid(at, end - at)).hasMatch()) return true;
        at = view.indexOf(QLatin1String("<input"), end, Qt::CaseInsensitive);
    }
    return false;
}

bool pageHasScriptTag(const QString& html) { return html.contains(QLatin1String("<script"), Qt::CaseInsensitive); }

}  // namespace

// Paths match anywhere and hosts only at their start. The closing slash in "/auth/" keeps a path
// such as "/author/x" from counting.
bool looksLikeSignInUrl(const QUrl& url) {
    static const char* const paths[] = {"/login", "/signin", "/sign_in", "/sign-in", "/log_in",
                                        "/log-in", "/auth/", "/oauth", "/session/new", "/account/login"};
    static const char* const hosts[] = {"accounts.", "account.", "passport.", "login.", "signin.", "auth."};
    const QString path = url.path().toLower();
    for (const char* p : paths)
        if (path.contains(QLatin1String(p))) return true;
    const QString host = url.host().toLower();
    for (const char* h : hosts)
        if (host.startsWith(QLatin1String(h))) return true;
    return false;
}

PageVerdict judgePage(int contentLength, const QUrl& finalUrl, const QString& html, const QUrl& requestedUrl,
                      std::optional<int> httpStatus, bool plainText) {
    if (plainText) return contentLength == 0 ? PageVerdict::emptyShell : PageVerdict::ok;
    // A change of query or scheme alone is not a move. A request that was itself for a sign-in
    // address is exempt below, since landing on one is then expected.
    const bool moved = finalUrl.host().toLower() != requestedUrl.host().toLower() || finalUrl.path() != requestedUrl.path();
    if (!looksLikeSignInUrl(requestedUrl) && moved && looksLikeSignInUrl(finalUrl)) return PageVerdict::loginWall;
    if (httpStatus && (*httpStatus == 401 || *httpStatus == 403) &&
        (contentLength < kShortPage || pageOffersSignInLink(html)))
        return PageVerdict::loginWall;
    if (contentLength < kShortPage) {
        if (pageHasPasswordField(html)) return PageVerdict::loginWall;
        // A short page without scripts has nothing left to load, so 120 characters of static text
        // are real content; with a script tag the same page is a shell.
        if (contentLength > 0 && !pageHasScriptTag(html)) return PageVerdict::ok;
        return PageVerdict::emptyShell;
    }
    // A password field in 450 characters means a wall, but in 700 it may be just a login box
    // beside real content.
    if (contentLength < kShortPageWithPassword && pageHasPasswordField(html)) return PageVerdict::loginWall;
    return PageVerdict::ok;
}

}  // namespace ostrel
