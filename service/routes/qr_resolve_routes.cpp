/*
 * Turns the text of a scanned QR code into an instruction for the client. The text is parsed as a
 * URL and tried as a user link, then as an agent image share address, then as a desktop sign-in
 * code. The first match gives an action with its payload; a failed check falls through to the next
 * case, and what matches nothing comes back as plain text. Nothing is changed by a lookup: a
 * sign-in code is only translated into its session id here.
 */
#include "service/routes/qr_resolve_routes.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/accounts/qr_login_sessions.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"

#include <QUrl>
#include <QUrlQuery>

namespace ostrel::service {

namespace {

constexpr qsizetype kMaxQrContentLength = 4096;

/// The user id a user link or share address names, before any check that the account exists.
std::optional<QString> qrLinkedUserId(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // Split while still percent-encoded and decoded afterwards, so an encoded slash stays inside
    // its segment: "/u/a%2Fb" gives two segments, and the id becomes "a/b".
    QStringList segments = url.path(QUrl::FullyEncoded).split(u'/', Qt::SkipEmptyParts);
    if (scheme == QLatin1String("ostrel") && url.host() == QLatin1String("u") && segments.size() == 1)
        return QUrl::fromPercentEncoding(segments.first().toUtf8());
    if ((scheme == QLatin1String("https") || scheme == QLatin1String("http")) && segments.size() == 2 &&
        segments.first() == QLatin1String("u"))
        return QUrl::fromPercentEncoding(segments.last().toUtf8());
    return std::nullopt;
}

/// The development agent image a share address ("…/ostrel/share?code=…") names.
std::optional<AgentImageSetting> qrSharedAgentImage(const Service& service, const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.path() != QLatin1String("/ostrel/share"))
        return std::nullopt;
    const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    // The empty check keeps an address without a code from matching an image whose share code is
    // empty.
    for (const AgentImageSetting& image : service.settings().devAgentImages)
        if (!code.isEmpty() && image.shareCode == code) return image;
    return std::nullopt;
}

Json qrAction(const char* action, Json payload) {
    return Json{{"type", "action"}, {"action", action}, {"payload", std::move(payload)}};
}

HttpReply resolveQr(Service& service, QrLoginSessions& sessions, const ServiceRequest& r) {
    const QString content = requiredBodyText(r, "content", kMaxQrContentLength);
    // A bare word such as "hello" is still a valid relative URL. It has no scheme, so it passes
    // through all the cases and ends as text.
    const QUrl url(content.trimmed(), QUrl::StrictMode);
    if (url.isValid()) {
        // The order matters: the id must have the wire form before it is used for a lookup, and
        // the account must exist before friendship is asked about. The caller's own link fails
        // here and ends as text.
        if (const std::optional<QString> userId = qrLinkedUserId(url);
            userId && *userId != r.auth->userId && isWireId(*userId) && findUser(service, *userId)) {
            const char* action = areFriends(service, r.auth->userId, *userId) ? "open_user_profile" : "open_add_contact";
            return okReply(qrAction(action, Json{{"user_id", *userId}}));
        }
        if (const std::optional<AgentImageSetting> image = qrSharedAgentImage(service, url)) {
            return okReply(qrAction("open_agent_image_create",
                                    Json{{"code", image->shareCode},
                                         {"avatar", image->avatarUrl},
                                         {"image_name", image->name},
                                         {"description", image->description},
                                         {"summary", image->summary}}));
        }
        if (url.scheme() == QLatin1String("ostrel") && url.host() == QLatin1String("qr-login")) {
            const QString code = QUrlQuery(url).queryItemValue(QStringLiteral("code"));
            // A code that no longer yields a session id is no error; the scan is answered as text.
            if (const std::optional<QString> qrId = sessions.qrIdForCode(code)) {
                return okReply(qrAction("confirm_desktop_login",
                                        Json{{"qr_id", *qrId}, {"platform", "desktop"}, {"app_version", ""}}));
            }
        }
    }
    // Returns the content from before trimming, since only the URL was built from the trimmed
    // copy.
    return okReply(Json{{"type", "text"}, {"raw", content}});
}

}  // namespace

void registerQrResolveRoutes(Service& service, QrLoginSessions& sessions) {
    Service* s = &service;
    QrLoginSessions* q = &sessions;
    // User access is required because resolveQr reads r.auth without checking it. The captured
    // pointers must stay valid as long as the route does.
    service.router().add(
        Router::Method::Post, QStringLiteral("/v1/qr/resolve"),
        [s, q](const ServiceRequest& r) { return resolveQr(*s, *q, r); }, RouteOptions{.access = Access::user});
}

}  // namespace ostrel::service
