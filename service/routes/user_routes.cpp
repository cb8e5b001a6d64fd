#include "service/routes/user_routes.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

constexpr qsizetype kMaxLocaleLength = 35;

AccountUser signedInUser(Service& service, const ServiceRequest& request) {
    auto user = findUser(service, request.auth->userId);
    // A token of an account that no longer exists is no session.
    if (!user) throw HttpError(unauthorized());
    return *user;
}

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
        if (value == request.json.end() || value->is_null()) continue;
        if (!value->is_string() || value->get<QString>().size() > text.maxLength)
            return badRequest(QStringLiteral("%1 must be a short text").arg(QLatin1String(text.key)));
        if (text.key == std::string_view("nickname") && value->get<QString>().trimmed().isEmpty())
            return badRequest(QStringLiteral("nickname must not be blank"));
        changes.append({text.column, value->get<QString>()});
    }
    const auto locale = request.json.find("locale");
    if (locale != request.json.end()) {
        if (!locale->is_string() || locale->get_ref<const std::string&>().size() > kMaxLocaleLength)
            return badRequest(QStringLiteral("locale must be a short text"));
        changes.append({"locale", locale->get<QString>()});
    }
    service.store().transaction([&] {
        for (const auto& [column, value] : changes)
            service.store().exec(QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(QLatin1String(column)),
                                 {boundText(value), user.id});
    });
    return okReply(ownUserJson(*findUser(service, user.id)));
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
        M::Get, QStringLiteral("/v1/users/{id}"),
        [s](const ServiceRequest& r) {
            const auto user = findUser(*s, r.param(QStringLiteral("id")));
            if (!user) return errorReply(200, QStringLiteral("user not found"), 404, Json{{"id", r.param(QStringLiteral("id"))}});
            // Agent clients read the profile under "user"; the app's own client reads it at the top.
            Json profile = profileJson(*user);
            profile["user"] = profileJson(*user);
            return okReply(profile);
        },
        signedIn);
}

}  // namespace ostrel::service
