/*
 * Finds users by exact id, phone or e-mail, or by part of a nickname, in a single query. The text
 * is trimmed, checked for length and escaped for LIKE before it is bound, and the rows are reduced
 * to four public fields.
 */
#include "service/routes/user_search_routes.h"

#include "app/framework/json/json.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/social/social_request.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

constexpr qsizetype kMaxSearchLength = 64;

HttpReply searchUsers(Service& service, const ServiceRequest& r) {
    // A missing "q" becomes an empty string, so it is refused by the same check as a blank one.
    const QString query = r.queryValue(QStringLiteral("q")).value_or(QString()).trimmed();
    const int limit = queryLimit(r, QStringLiteral("limit"), 20, 50);
    if (query.isEmpty() || query.size() > kMaxSearchLength)
        refuseRequest(400, 400, QStringLiteral("q must be 1 to 64 characters"));
    QString pattern = query;
    // The backslash must be doubled first, or the ones added for % and _ would be doubled too and
    // the wildcards would work again. For example, 50%_a becomes 50\%\_a and matches only that
    // literal text.
    pattern.replace(u'\\', QStringLiteral("\\\\")).replace(u'%', QStringLiteral("\\%")).replace(u'_', QStringLiteral("\\_"));
    Json users = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT id, nickname, avatar_url, type FROM users WHERE id != ? AND"
                            " (id = ? OR phone = ? OR email = ? OR nickname LIKE ? ESCAPE '\\')"
                            " ORDER BY id LIMIT ?"),
             {r.auth->userId, query, query, query.toLower(), QString(u'%' + pattern + u'%'), limit}))
        users.push_back(Json{{"id", row.value(QStringLiteral("id")).toString()},
                             {"nickname", row.value(QStringLiteral("nickname")).toString()},
                             {"avatar_url", row.value(QStringLiteral("avatar_url")).toString()},
                             {"type", row.value(QStringLiteral("type")).toString()}});
    return okReply(Json{{"users", std::move(users)}});
}

}  // namespace

void registerUserSearchRoutes(Service& service) {
    Service* s = &service;
    service.router().add(
        Router::Method::Get, QStringLiteral("/v1/users/search"),
        [s](const ServiceRequest& r) { return searchUsers(*s, r); }, RouteOptions{.access = Access::user});
}

}  // namespace ostrel::service
