/*
 * Serves the signed-in user's own record and other users' public profiles, and tells other devices
 * when a profile changes. The handlers reach the store and hub through the Service and read
 * request.auth unchecked, so they rely on being registered with Access::user. A change goes
 * through validation, one store transaction, the realtime signals and then a fresh read for the
 * reply. Nothing is written or signalled until every field of the request has passed its checks.
 */
#include "service/routes/user_routes.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/http/router.h"
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

#include <QUuid>

namespace ostrel::service {

namespace {

// Compared with the locale's UTF-8 byte count, whereas the limits in the texts table count UTF-16
// units.
constexpr qsizetype kMaxLocaleLength = 35;

// Looks the account up again on each call, because the token only proves that the id was valid
// when it was issued. Throwing instead of returning an empty value lets the callers use the result
// unchecked.
AccountUser signedInUser(Service& service, const ServiceRequest& request) {
    auto user = findUser(service, request.auth->userId);
    // A token of an account that no longer exists is no session.
    if (!user) throw HttpError(unauthorized());
    return *user;
}

// Each call makes a new event_id, so a signal meant to count as one event must be built once and
// shared. The signal carries only the user's id, not the changed values.
Json profileSignal(const QString& type, const QString& userId) {
    return Json{{"type", type}, {"entity_id", userId}, {"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
}

/// The user's other devices and the user's friends show the new name and picture without a
/// manual refresh; the device that made the change already has them.
void signalProfileUpdated(Service& service, const QString& userId, const QString& changingDevice) {
    RealtimeHub& hub = service.realtime();
    // Built once before the loop, so the user's devices all receive the same event_id.
    const Envelope own = Envelope::fromJson(serviceFrame(QStringLiteral("notify.signal"), service.clock().nowMs(),
                                                         profileSignal(QStringLiteral("user.profile_updated"), userId)));
    for (const QString& deviceId : hub.devicesOf(userId)) {
        if (deviceId != changingDevice) hub.enqueue(userId, deviceId, {own});
    }
    // makeFriends stores a row for each direction, so selecting by user_id alone finds every
    // friend.
    QStringList friends;
    for (const QVariantMap& row :
         service.store().query(QStringLiteral("SELECT friend_id FROM friendships WHERE user_id = ?"), {userId}))
        friends.append(row.value(QStringLiteral("friend_id")).toString());
    if (!friends.isEmpty())
        hub.enqueueForAccounts(friends, QStringLiteral("notify.signal"),
                               profileSignal(QStringLiteral("friend.profile_updated"), userId));
}

// Applies a partial update: a key left out keeps its stored value, and an object with no known key
// answers the unchanged record without signalling. For example, {"bio": "hi", "avatar_url": null}
// yields one change and so one UPDATE, of bio.
HttpReply updateMe(Service& service, const ServiceRequest& request) {
    const AccountUser user = signedInUser(service, request);
    if (!request.json.is_object()) return badRequest(QStringLiteral("a JSON object is required"));
    struct ProfileText {
        const char* key;
        const char* column;
        qsizetype maxLength;
    };
    // Column names come from this table, never from the request.
    static const ProfileText texts[] = {
        {"nickname", "nickname", kMaxProfileNicknameLength}, {"bio", "bio", kMaxProfileBioLength}, {"avatar_url", "avatar_url", kMaxProfileUrlLength}};
    QList<std::pair<const char*, QString>> changes;
    for (const ProfileText& text : texts) {
        const auto value = request.json.find(text.key);
        // For these three fields null means the same as absent; clearing bio or avatar_url takes
        // an empty string.
        if (value == request.json.end() || value->is_null()) continue;
        if (!value->is_string() || value->get<QString>().size() > text.maxLength)
            return badRequest(QStringLiteral("%1 must be a short text").arg(QLatin1String(text.key)));
        // The string_view makes this compare characters; two const char pointers would compare
        // addresses. Trimming only serves the blank test, and the nickname is stored as sent.
        if (text.key == std::string_view("nickname") && value->get<QString>().trimmed().isEmpty())
            return badRequest(QStringLiteral("nickname must not be blank"));
        changes.append({text.column, value->get<QString>()});
    }
    // Handled apart from the table because its rules differ: the limit counts bytes, and null is
    // refused rather than skipped.
    const auto locale = request.json.find("locale");
    if (locale != request.json.end()) {
        if (!locale->is_string() || locale->get_ref<const std::string&>().size() > kMaxLocaleLength)
            return badRequest(QStringLiteral("locale must be a short text"));
        changes.append({"locale", locale->get<QString>()});
    }
    // One UPDATE per changed column, grouped so that a nickname and a picture sent together are
    // committed together.
    service.store().transaction([&] {
        for (const auto& [column, value] : changes)
            service.store().exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(QLatin1String(column)),
                                 {boundText(value), user.id});
    });
    // Sent after the transaction, so a device that refetches on the signal reads the new values.
    if (!changes.isEmpty()) signalProfileUpdated(service, user.id, request.auth->deviceId);
    // Read again because the user fetched at the top still holds the old values.
    return okReply(ownUserJson(*findUser(service, user.id)));
}

HttpReply deleteMe(Service& service, const ServiceRequest& request) {
    const AccountUser user = signedInUser(service, request);
    deleteAccount(service, user.id);
    return okReply();
}

}  // namespace

void registerUserRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Get, QStringLiteral("/v1/users/me"),
        [s](const ServiceRequest& r) { return okReply(ownUserJson(signedInUser(*s, r))); }, signedIn);
    router.add(
        M::Patch, QStringLiteral("/v1/users/me"), [s](const ServiceRequest& r) { return updateMe(*s, r); }, signedIn);
    router.add(
        M::Delete, QStringLiteral("/v1/users/me"), [s](const ServiceRequest& r) { return deleteMe(*s, r); }, signedIn);
    // Added after the "me" routes, since "{id}" would also match "me".
    router.add(
        M::Get, QStringLiteral("/v1/users/{id}"),
        [s](const ServiceRequest& r) {
            const auto user = findUser(*s, r.param(QStringLiteral("id")));
            // The HTTP status stays 200; the 404 is the code inside the answer's envelope.
            if (!user) return errorReply(200, QStringLiteral("user not found"), 404, Json{{"id", r.param(QStringLiteral("id"))}});
            // Agent clients read the profile under "user"; the app's own client reads it at the top.
            Json profile = profileJson(*user);
            profile["user"] = profileJson(*user);
            return okReply(profile);
        },
        signedIn);
}

}  // namespace ostrel::service
