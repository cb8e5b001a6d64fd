/*
 * Answers the friendship routes from two tables: friendships, read here by the caller's own side,
 * and friend_requests, whose rows move from pending to accepted or rejected. A handler checks the
 * caller and the input first, then writes the store, then signals the accounts concerned, and last
 * builds its reply. Asking, accepting and removing pass through the permission gate, which
 * receives the real handler as a callable. Listing, setting a remark and rejecting go straight to
 * their handlers. Refusals leave a handler through refuseRequest, and the code after each check
 * relies on it not returning.
 */
#include "service/routes/friendship_routes.h"

#include "app/framework/json/json.h"
#include "service/accounts/account_store.h"
#include "service/agents/agent_permission_gate.h"
#include "service/conversations/conversation_store.h"
#include "service/http/router.h"
#include "service/http/wire_id.h"
#include "service/service.h"
#include "service/social/friendship_store.h"
#include "service/social/social_request.h"
#include "service/store/ordered_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/store/service_store.h"

#include <QUuid>

namespace ostrel::service {

namespace {

// Upper bounds handed to optionalBodyText when it reads the two free-text fields of a body.
constexpr qsizetype kMaxGreetingLength = 200;
constexpr qsizetype kMaxRemarkLength = 60;

// Reads a column as text. A missing column or a null gives an empty string, so the replies built
// from it hold a string in that field rather than null.
QString friendshipColumn(const QVariantMap& row, const char* column) { return row.value(QLatin1String(column)).toString(); }

// Reads the rows whose user_id is the caller, so the remark in the reply is the one the caller
// gave and not the friend's. The inner join leaves out a friendship whose other account has no
// users row.
HttpReply listFriends(Service& service, const ServiceRequest& r) {
    Json friends = Json::array();
    // Friendships made in the same millisecond would have no fixed order by created_at alone; u.id
    // breaks the tie.
    for (const QVariantMap& row : service.store().query(
             QStringLiteral("SELECT u.id, u.nickname, u.avatar_url, u.type, u.bio, u.owner_id, f.remark"
                            " FROM friendships f JOIN users u ON u.id = f.friend_id"
                            " WHERE f.user_id = ? ORDER BY f.created_at, u.id"),
             {r.auth->userId}))
        friends.push_back(Json{{"id", friendshipColumn(row, "id")},
                               {"nickname", friendshipColumn(row, "nickname")},
                               {"avatar_url", friendshipColumn(row, "avatar_url")},
                               {"type", friendshipColumn(row, "type")},
                               {"bio", friendshipColumn(row, "bio")},
                               {"status", "offline"},
                               {"remark", friendshipColumn(row, "remark")},
                               {"owner_id", friendshipColumn(row, "owner_id")}});
    return okReply(Json{{"friends", std::move(friends)}});
}

// Gives the row whatever its status, or none for an unknown id. It does not check who is asking;
// answerFriendRequest does that.
std::optional<QVariantMap> findFriendRequest(Service& service, const QString& requestId) {
    const auto rows = service.store().query(QStringLiteral("SELECT * FROM friend_requests WHERE id = ?"), {requestId});
    if (rows.isEmpty()) return std::nullopt;
    return rows.first();
}

// Renders one request as seen by viewerId. The peer is the other side: for a request from A to B,
// A sees B as the peer and B sees A.
Json friendRequestJson(Service& service, const QVariantMap& row, const QString& viewerId) {
    const QString from = friendshipColumn(row, "from_user_id");
    const QString to = friendshipColumn(row, "to_user_id");
    // The account may not be found. The peer object is then still sent, with empty strings, so its
    // shape stays the same for the client.
    const std::optional<AccountUser> peer = findUser(service, from == viewerId ? to : from);
    return Json{{"id", friendshipColumn(row, "id")},
                {"from_user_id", from},
                {"to_user_id", to},
                {"greeting", friendshipColumn(row, "greeting")},
                {"status", friendshipColumn(row, "status")},
                {"created_at", rfc3339(row.value(QStringLiteral("created_at")).toLongLong())},
                {"peer", Json{{"id", peer ? peer->id : QString()},
                              {"nickname", peer ? peer->nickname : QString()},
                              {"avatar_url", peer ? peer->avatarUrl : QString()}}}};
}

/// A "notify.signal" to every device of each of `userIds`, so their friend lists and request
/// lists reload without waiting for a manual refresh.
void signalFriendship(Service& service, const QStringList& userIds, const QString& type, const QString& entityId) {
    // One event_id is made per call, so all accounts in userIds get the same event.
    // signalFriendsAdded calls twice because its two sides need different entity ids, and so they
    // also get different event ids.
    service.realtime().enqueueForAccounts(userIds, QStringLiteral("notify.signal"),
                                          Json{{"type", type},
                                               {"entity_id", entityId},
                                               {"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
}

/// Both sides learn of the new friendship; each is told who joined its list.
void signalFriendsAdded(Service& service, const QString& a, const QString& b) {
    signalFriendship(service, {a}, QStringLiteral("friend.added"), b);
    signalFriendship(service, {b}, QStringLiteral("friend.added"), a);
}

// Sets the status without looking at the present one; both callers first make sure that the
// request is pending. created_at is left alone, as the lists sort by it.
void settleFriendRequest(Service& service, const QString& requestId, const QString& status) {
    service.store().exec(QStringLiteral("UPDATE friend_requests SET status = ?, updated_at = ? WHERE id = ?"),
                         {status, service.clock().nowMs(), requestId});
}

// Ends in one of three ways: a pending request from the other side is accepted, the caller's own
// pending request is refreshed, or a new one is inserted. The checks come first, so a refused call
// writes nothing.
HttpReply requestFriendship(Service& service, const ServiceRequest& r) {
    const QString me = r.auth->userId;
    const QString other = requiredBodyText(r, "user_id", 128);
    const QString greeting = optionalBodyText(r, "greeting", kMaxGreetingLength).value_or(QString());
    // Asking oneself, a malformed id and an unknown user get the same answer. The order matters:
    // the user lookup runs only for ids that passed the format check.
    if (other == me || !isWireId(other) || !findUser(service, other))
        refuseRequest(200, 404, QStringLiteral("user not found"));
    if (areFriends(service, me, other)) refuseRequest(409, 409, QStringLiteral("already friends"));
    // Direction counts: pending(me, other) and pending(other, me) are different questions, and
    // both are asked below. Answered requests are ignored, so a rejected one does not stop a new
    // one.
    const auto pending = [&](const QString& from, const QString& to) {
        return service.store().query(QStringLiteral("SELECT * FROM friend_requests WHERE from_user_id = ?"
                                                    " AND to_user_id = ? AND status = 'pending' LIMIT 1"),
                                     {from, to});
    };
    // This must come before the caller's own request is looked at or created; otherwise two people
    // who asked each other would both be left waiting. The greeting sent with this call is not
    // stored in this branch.
    if (const auto theirs = pending(other, me); !theirs.isEmpty()) {
        const QString id = friendshipColumn(theirs.first(), "id");
        settleFriendRequest(service, id, QStringLiteral("accepted"));
        makeFriends(service, me, other);
        signalFriendsAdded(service, me, other);
        // The row is read again because the copy in theirs still says pending. The dereference
        // relies on the row just updated being there.
        return okReply(Json{{"request", friendRequestJson(service, *findFriendRequest(service, id), me)}});
    }
    const qint64 now = service.clock().nowMs();
    QString id;
    // Asking again keeps the id and created_at, so the request holds its place in the newest-first
    // lists; only the greeting and updated_at change.
    if (const auto mine = pending(me, other); !mine.isEmpty()) {
        id = friendshipColumn(mine.first(), "id");
        service.store().exec(QStringLiteral("UPDATE friend_requests SET greeting = ?, updated_at = ? WHERE id = ?"),
                             {boundText(greeting), now, id});
    } else {
        // The insert names no status and leaves it to the table's default. The lookup above finds
        // this row again only if that default is pending.
        id = QStringLiteral("frq_") + orderedUlid(service.clock());
        service.store().exec(QStringLiteral("INSERT INTO friend_requests (id, from_user_id, to_user_id, greeting,"
                                            " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?)"),
                             {id, me, other, boundText(greeting), now, now});
    }
    // Sent for a repeated request too, so the recipient's list picks up the changed greeting. The
    // entity id is the asker.
    signalFriendship(service, {other}, QStringLiteral("friend.request"), me);
    return okReply(Json{{"request", friendRequestJson(service, *findFriendRequest(service, id), me)}});
}

HttpReply removeFriend(Service& service, const ServiceRequest& r) {
    const QString other = r.param(QStringLiteral("id"));
    // Must be read before endFriendship, which removes what it looks at. Ending a friendship that
    // does not exist still gets an ok reply, but signals nobody.
    const bool wereFriends = areFriends(service, r.auth->userId, other);
    endFriendship(service, r.auth->userId, other);
    if (wereFriends) signalFriendship(service, {other}, QStringLiteral("friend.removed"), r.auth->userId);
    return okReply();
}

HttpReply setFriendRemark(Service& service, const ServiceRequest& r) {
    const QString me = r.auth->userId;
    const QString friendId = r.param(QStringLiteral("id"));
    // A missing remark and one of blanks only both become empty, which clears the stored remark.
    const QString remark = optionalBodyText(r, "remark", kMaxRemarkLength).value_or(QString()).trimmed();
    // Without this check an update that matches no row would pass silently and the caller would be
    // told that the remark was saved.
    if (!areFriends(service, me, friendId)) refuseRequest(200, 404, QStringLiteral("friend not found"));
    // Touches only the caller's side of the friendship. The friend's own remark stays as it is,
    // and the friend is not signalled.
    service.store().exec(QStringLiteral("UPDATE friendships SET remark = ? WHERE user_id = ? AND friend_id = ?"),
                         {boundText(remark), me, friendId});
    return okReply();
}

HttpReply listFriendRequests(Service& service, const ServiceRequest& r) {
    const QString direction = r.param(QStringLiteral("direction"));
    // The path segment can hold other words as well, so anything but the two known directions is
    // refused before a statement is chosen.
    const bool incoming = direction == QLatin1String("incoming");
    if (!incoming && direction != QLatin1String("outgoing"))
        refuseRequest(400, 400, QStringLiteral("direction must be incoming or outgoing"));
    // Only requests still waiting: an answered one is no longer "new" for the recipient, nor
    // "sent" for the sender.
    const QString sql = incoming ? QStringLiteral("SELECT * FROM friend_requests WHERE to_user_id = ?"
                                                  " AND status = 'pending' ORDER BY created_at DESC, id DESC")
                                 : QStringLiteral("SELECT * FROM friend_requests WHERE from_user_id = ?"
                                                  " AND status = 'pending' ORDER BY created_at DESC, id DESC");
    Json requests = Json::array();
    for (const QVariantMap& row : service.store().query(sql, {r.auth->userId}))
        requests.push_back(friendRequestJson(service, row, r.auth->userId));
    return okReply(Json{{"requests", std::move(requests)}});
}

// Serves both answers. Accepting also makes the friendship and signals both sides; rejecting only
// changes the status and signals nobody.
HttpReply answerFriendRequest(Service& service, const ServiceRequest& r, bool accept) {
    const QString id = r.param(QStringLiteral("id"));
    const std::optional<QVariantMap> row = findFriendRequest(service, id);
    // Only the recipient may answer. The sender gets the same reply as for an unknown id, so one
    // cannot accept one's own request.
    if (!row || friendshipColumn(*row, "to_user_id") != r.auth->userId)
        refuseRequest(200, 404, QStringLiteral("friend request not found"));
    // An answer is final. If an old request could be accepted again, it would bring back a
    // friendship that was ended since.
    if (friendshipColumn(*row, "status") != QLatin1String("pending"))
        refuseRequest(409, 409, QStringLiteral("the friend request was already answered"));
    settleFriendRequest(service, id, accept ? QStringLiteral("accepted") : QStringLiteral("rejected"));
    if (accept) {
        const QString from = friendshipColumn(*row, "from_user_id");
        makeFriends(service, r.auth->userId, from);
        signalFriendsAdded(service, r.auth->userId, from);
    }
    // Read again, because row was fetched before the update and still holds the pending status.
    return okReply(Json{{"request", friendRequestJson(service, *findFriendRequest(service, id), r.auth->userId)}});
}

/// Who a friendship route is about, for the owner's card: the nickname, else the id.
QString friendshipPeerHint(Service& service, const QString& userId) {
    // Falls back to the id both for an unknown user and for an empty nickname.
    const std::optional<AccountUser> user = findUser(service, userId);
    return user && !user->nickname.isEmpty() ? user->nickname : userId;
}

// The gate gets the action name, a hint for the card and the work itself. The lambda holds its own
// copy of the request and a plain pointer to the service, so it does not depend on this function's
// reference parameters.
HttpReply gatedRequestFriendship(Service& service, const ServiceRequest& r) {
    // The body has not been validated yet, so a body that is not an object gives an empty hint
    // here; requestFriendship makes the real checks.
    const QString peer = r.json.is_object() ? jsonString(r.json, "user_id") : QString();
    Service* s = &service;
    return service.permissions().guard(r, QStringLiteral("friend.add"), friendshipPeerHint(service, peer),
                                       [s, r] { return requestFriendship(*s, r); });
}

HttpReply gatedAcceptFriendRequest(Service& service, const ServiceRequest& r) {
    // Looked up only to name the sender in the hint. answerFriendRequest reads the row again when
    // it runs and decides from that state.
    const std::optional<QVariantMap> row = findFriendRequest(service, r.param(QStringLiteral("id")));
    const QString hint = row ? friendshipPeerHint(service, friendshipColumn(*row, "from_user_id")) : QString();
    Service* s = &service;
    return service.permissions().guard(r, QStringLiteral("friend.accept"), hint,
                                       [s, r] { return answerFriendRequest(*s, r, true); });
}

HttpReply gatedRemoveFriend(Service& service, const ServiceRequest& r) {
    Service* s = &service;
    return service.permissions().guard(r, QStringLiteral("friend.remove"),
                                       friendshipPeerHint(service, r.param(QStringLiteral("id"))),
                                       [s, r] { return removeFriend(*s, r); });
}

}  // namespace

void registerFriendshipRoutes(Service& service) {
    using M = Router::Method;
    Router& router = service.router();
    // The handlers outlive this call, so they capture a pointer to the service, which must live as
    // long as its router.
    Service* s = &service;
    // Each route here needs this option, because the handlers read r.auth without testing it.
    const RouteOptions signedIn{.access = Access::user};
    router.add(
        M::Get, QStringLiteral("/v1/friendships"), [s](const ServiceRequest& r) { return listFriends(*s, r); },
        signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/friendships"), [s](const ServiceRequest& r) { return gatedRequestFriendship(*s, r); },
        signedIn);
    router.add(
        M::Get, QStringLiteral("/v1/friendships/requests/{direction}"),
        [s](const ServiceRequest& r) { return listFriendRequests(*s, r); }, signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/friendships/requests/{id}/accept"),
        [s](const ServiceRequest& r) { return gatedAcceptFriendRequest(*s, r); }, signedIn);
    router.add(
        M::Post, QStringLiteral("/v1/friendships/requests/{id}/reject"),
        [s](const ServiceRequest& r) { return answerFriendRequest(*s, r, false); }, signedIn);
    router.add(
        M::Put, QStringLiteral("/v1/friendships/{id}/remark"),
        [s](const ServiceRequest& r) { return setFriendRemark(*s, r); }, signedIn);
    router.add(
        M::Delete, QStringLiteral("/v1/friendships/{id}"), [s](const ServiceRequest& r) { return gatedRemoveFriend(*s, r); },
        signedIn);
}

}  // namespace ostrel::service
