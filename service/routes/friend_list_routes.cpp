/*
 * Serves the caller's friends and pending incoming friend requests, defines the tables behind
 * both, and can seed friendships from the settings. A friendship is stored as two mirrored rows,
 * one per direction, so listing a user's friends needs just the rows where user_id is that user.
 * The schema statements have to be run before either route is called or any friendship is seeded.
 * Both listings take the user id from request.auth unchecked, which ties them to the Access::user
 * option on their routes.
 */
#include "service/routes/friend_list_routes.h"

#include "app/framework/json/json.h"
#include "service/conversations/conversation_store.h"
#include "service/http/envelope.h"
#include "service/http/router.h"
#include "service/service.h"
#include "service/service_log.h"
#include "service/store/service_store.h"

namespace ostrel::service {

namespace {

// A NULL or absent column becomes an empty string, so the JSON fields built from it are always
// strings. A misspelt column name therefore gives an empty field, not an error.
QString friendListColumn(const QVariantMap& row, const char* column) {
    return row.value(QLatin1String(column)).toString();
}

// Lists friends oldest first, with the user id breaking ties. The inner join drops a friendship
// whose friend has no row in users. The remark comes from the caller's own direction of the pair,
// so it is the caller's note, not the friend's; bio and status are constants, not read from the
// store.
HttpReply listFriendships(Service& service, const ServiceRequest& request) {
    Json friends = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT u.id, u.nickname, u.avatar_url, u.type, u.owner_id, f.remark"
                            " FROM friendships f JOIN users u ON u.id = f.friend_id"
                            " WHERE f.user_id = ? ORDER BY f.created_at, u.id"),
             {request.auth->userId}))
        friends.push_back(Json{{"id", friendListColumn(row, "id")},
                               {"nickname", friendListColumn(row, "nickname")},
                               {"avatar_url", friendListColumn(row, "avatar_url")},
                               {"type", friendListColumn(row, "type")},
                               {"bio", ""},
                               {"status", "offline"},
                               {"remark", friendListColumn(row, "remark")},
                               {"owner_id", friendListColumn(row, "owner_id")}});
    return okReply(Json{{"friends", std::move(friends)}});
}

// Lists pending requests sent to the caller, newest first. The left join keeps a request whose
// sender has no row in users: its peer then has an empty nickname and avatar_url, while the peer's
// id is still filled because it is taken from the request itself.
HttpReply listIncomingFriendRequests(Service& service, const ServiceRequest& request) {
    Json requests = Json::array();
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT r.id, r.from_user_id, r.to_user_id, r.greeting, r.status, r.created_at,"
                            " u.nickname, u.avatar_url"
                            " FROM friend_requests r LEFT JOIN users u ON u.id = r.from_user_id"
                            " WHERE r.to_user_id = ? AND r.status = 'pending'"
                            " ORDER BY r.created_at DESC, r.id DESC"),
             {request.auth->userId}))
        requests.push_back(Json{{"id", friendListColumn(row, "id")},
                                {"from_user_id", friendListColumn(row, "from_user_id")},
                                {"to_user_id", friendListColumn(row, "to_user_id")},
                                {"greeting", friendListColumn(row, "greeting")},
                                {"status", friendListColumn(row, "status")},
                                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())},
                                {"peer", Json{{"id", friendListColumn(row, "from_user_id")},
                                              {"nickname", friendListColumn(row, "nickname")},
                                              {"avatar_url", friendListColumn(row, "avatar_url")}}}});
    return okReply(Json{{"requests", std::move(requests)}});
}

}  // namespace

// Each statement uses IF NOT EXISTS, so running the list again on an existing database is
// harmless, but it also means that editing a column here does not alter a table already created.
// The primary key starts with user_id, which serves the friend lookup and allows one row per
// direction; the index on to_user_id and status matches the filter of the incoming list.
QStringList friendListSchemaStatements() {
    return {
        QStringLiteral("CREATE TABLE IF NOT EXISTS friendships ("
                       " user_id TEXT NOT NULL,"
                       " friend_id TEXT NOT NULL,"
                       " remark TEXT NOT NULL DEFAULT '',"
                       " created_at INTEGER NOT NULL,"
                       " PRIMARY KEY (user_id, friend_id)) WITHOUT ROWID"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS friend_requests ("
                       " id TEXT PRIMARY KEY NOT NULL,"
                       " from_user_id TEXT NOT NULL,"
                       " to_user_id TEXT NOT NULL,"
                       " greeting TEXT NOT NULL DEFAULT '',"
                       " status TEXT NOT NULL DEFAULT 'pending',"
                       " created_at INTEGER NOT NULL,"
                       " updated_at INTEGER NOT NULL)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS idx_friend_requests_to ON friend_requests (to_user_id, status)"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS idx_friend_requests_from ON friend_requests (from_user_id, status)"),
    };
}

void registerFriendListRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    // Captured by value in both handlers, so the service must stay alive as long as they can be
    // called.
    Service* s = &service;
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Get, QStringLiteral("/v1/friendships"), [s](const ServiceRequest& r) { return listFriendships(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/friendships/requests/incoming"),
        [s](const ServiceRequest& r) { return listIncomingFriendRequests(*s, r); }, signedIn);
}

// Makes the two users friends in both directions. Neither id is checked against users, so a pair
// may be seeded before its accounts exist; it shows up in the list once the friend's user row is
// there.
void makeDevFriendship(Service& service, const QString& a, const QString& b) {
    const qint64 now = service.clock().nowMs();
    // Both rows go into one transaction so that a failure cannot leave a friendship that just one
    // side sees.
    service.store().transaction([&] {
        // For u1 and u2 this writes (u1, u2) and then (u2, u1) with the same created_at. A
        // direction that already exists is ignored, keeping its remark and original time, so
        // seeding again at each start is harmless and fills in a missing half.
        for (const auto& [user, other] : {std::pair(a, b), std::pair(b, a)})
            service.store().exec(QStringLiteral("INSERT OR IGNORE INTO friendships (user_id, friend_id, created_at)"
                                                " VALUES (?, ?, ?)"),
                                 {user, other, now});
    });
}

// Each configured pair has its own transaction, so pairs stored before a failing one remain. The
// log line is written for pairs that already existed too.
void createDevFriendships(Service& service) {
    for (const auto& [a, b] : service.settings().devFriendships) {
        makeDevFriendship(service, a, b);
        log(QStringLiteral("friendship between %1 and %2").arg(a, b));
    }
}

}  // namespace ostrel::service
