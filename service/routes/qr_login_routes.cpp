/*
 * Answers the HTTP side of a QR sign-in from one QrLoginSessions object, made at registration and
 * captured by the session and development handlers. A session is created, then polled with its id
 * and poll token until its status leaves the waiting ones, then redeemed for access and refresh
 * tokens. The handlers keep no state of their own: each call goes through the session object, and
 * accounts are looked up afresh when a reply needs them. The development route drives the same
 * object by code, so its steps show up in a poll that is already waiting.
 */
#include "service/routes/qr_login_routes.h"

#include "service/routes/qr_resolve_routes.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/accounts/qr_login_sessions.h"
#include "service/auth/authenticator.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/service_log.h"

namespace ostrel::service {

namespace {

/// How long a long poll is held: below the 30 s the client allows for it, so a quiet session is
/// answered before the client gives up on the request.
constexpr std::chrono::seconds kQrLongPollHold{25};

const QByteArray kQrPollTokenHeader = QByteArrayLiteral("X-QR-Poll-Token");

// Only these two statuses are worth holding a request for. With any other status a poll is
// answered at once, even with "wait=1".
bool isQrLongPollable(const QString& status) {
    return status == QLatin1String("pending") || status == QLatin1String("scanned");
}

// The development setting adds a log line naming the code; the reply is the same either way.
HttpReply createQrSession(QrLoginSessions& sessions, bool devRoute) {
    const QrLoginSessions::Created created = sessions.create();
    if (devRoute) {
        log(QStringLiteral("QR sign-in code %1 waits; play the phone with POST /v1/dev/qr/%1/scan, then "
                           ".../confirm or .../reject, each with {\"user_id\": \"<an existing user id>\"}")
                .arg(created.code));
    }
    // The session was made just now, so its whole lifetime is reported; later polls report the
    // remaining seconds from the view.
    return okReply(Json{{"qr_id", created.qrId},
                        {"code", created.code},
                        {"poll_token", created.pollToken},
                        {"qr_content", created.qrContent},
                        {"expires_in_seconds", std::chrono::seconds(QrLoginSessions::lifetime).count()}});
}

// "user" appears only once there is a scanner whose account is still found. If that account is
// gone the field is left out and the poll still succeeds.
Json qrStatusJson(Service& service, const QrLoginSessions::View& view) {
    Json data{{"status", view.status}, {"expires_in_seconds", view.expiresInSeconds}};
    if (view.scannerId) {
        if (const std::optional<AccountUser> user = findUser(service, *view.scannerId))
            data["user"] = Json{{"nickname", user->nickname}, {"avatar_url", user->avatarUrl}};
    }
    return data;
}

// The request is taken by value because the coroutine goes on after its caller has returned; a
// reference could dangle across the wait. The service and sessions are pointers for objects that
// must outlive it.
QCoro::Task<HttpReply> qrSessionStatus(Service* service, QrLoginSessions* sessions, ServiceRequest request) {
    const QString qrId = request.param(QStringLiteral("qr_id"));
    const QByteArray pollToken = request.header(kQrPollTokenHeader);
    QrLoginSessions::View view = sessions->view(qrId, pollToken);
    if (request.queryValue(QStringLiteral("wait")) == QLatin1String("1") && isQrLongPollable(view.status)) {
        auto waiting = sessions->waitForChange(qrId, kQrLongPollHold);
        co_await std::move(waiting);
        // The first view is stale after the wait, whether the status changed or the hold ran out,
        // so status and remaining seconds are read again.
        view = sessions->view(qrId, pollToken);
    }
    // Records what this reply tells the client, which is what the next wait compares with. A scan
    // that lands between two polls therefore ends the next wait at once. It must get the final
    // view's status, not the one from before the wait.
    sessions->noteReported(qrId, view.status);
    co_return okReply(qrStatusJson(*service, view));
}

HttpReply redeemQrSession(Service& service, QrLoginSessions& sessions, const ServiceRequest& request) {
    // Checked before the session is spent: the new sign-in is bound to this device.
    const QString deviceId = requestDeviceId(request);
    const QString userId = sessions.redeem(request.param(QStringLiteral("qr_id")), request.header(kQrPollTokenHeader));
    const std::optional<AccountUser> user = findUser(service, userId);
    // By now the session is spent, so the client needs a new code. The failure travels as an error
    // code in an HTTP 200 reply.
    if (!user) return errorReply(200, QStringLiteral("the confirming account is gone"), qrSessionInvalid);
    const IssuedSession session = issueSession(service, user->id, deviceId);
    return okReply(Json{{"user", ownUserJson(*user)},
                        {"access_token", session.accessToken},
                        {"refresh_token", session.refreshToken}});
}

// Checks the user before the action, so an unknown user gives 404 whatever the action is, and no
// session is touched for a user that does not exist.
HttpReply playQrPhone(Service& service, QrLoginSessions& sessions, const ServiceRequest& request) {
    const std::optional<QString> userId = jsonOptString(request.json, "user_id");
    if (!userId) return badRequest(QStringLiteral("user_id is required"));
    if (!findUser(service, *userId)) return notFound(QStringLiteral("no such user"));
    const QString code = request.param(QStringLiteral("code"));
    const QString action = request.param(QStringLiteral("action"));
    if (action == QLatin1String("scan"))
        sessions.scan(code, *userId);
    else if (action == QLatin1String("confirm"))
        sessions.confirm(code, *userId);
    else if (action == QLatin1String("reject"))
        sessions.reject(code, *userId);
    else
        return notFound(QStringLiteral("unknown action"));
    return okReply();
}

}  // namespace

void registerQrLoginRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    // A child of the service: its long polls end with it.
    auto* sessions = new QrLoginSessions(service.scheduler(), &service);
    // Read once here: changing the setting later neither adds nor removes the development route.
    const bool devRoute = service.settings().devQrSignIn;

    router.add(M::Post, QStringLiteral("/v1/auth/qr/sessions"),
               [sessions, devRoute](const ServiceRequest&) { return createQrSession(*sessions, devRoute); });
    router.add(M::Get, QStringLiteral("/v1/auth/qr/sessions/{qr_id}"),
               Router::AsyncHandler([s, sessions](ServiceRequest r) { return qrSessionStatus(s, sessions, std::move(r)); }));
    router.add(M::Post, QStringLiteral("/v1/auth/qr/sessions/{qr_id}/redeem"),
               [s, sessions](const ServiceRequest& r) { return redeemQrSession(*s, *sessions, r); });
    // Resolving a scanned sign-in code needs the sessions it names.
    registerQrResolveRoutes(service, *sessions);
    if (devRoute) {
        router.add(M::Post, QStringLiteral("/v1/dev/qr/{code}/{action}"),
                   [s, sessions](const ServiceRequest& r) { return playQrPhone(*s, *sessions, r); });
    }
}

}  // namespace ostrel::service
