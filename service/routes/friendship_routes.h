#pragma once

namespace ostrel::service {

class Service;

/// "/v1/friendships" (token needed), for people and agent accounts alike:
/// - GET: {"friends": [{"id", "nickname", "avatar_url", "type", "bio", "status", "remark",
///   "owner_id"}]}, oldest friendship first;
/// - POST {"user_id", "greeting"}: asks that user; {"request": {...}}. Asking a friend is HTTP 409
///   with code 409; asking again while a request waits replaces its greeting; a waiting request
///   the other way round is accepted instead;
/// - DELETE "/{id}": ends the friendship both ways;
/// - PUT "/{id}/remark" {"remark"}: the caller's own name for that friend (at most 60 characters,
///   empty for none); not a friend is code 404;
/// - GET "/requests/incoming" and "/requests/outgoing": {"requests": [{"id", "from_user_id",
///   "to_user_id", "greeting", "status", "created_at", "peer": {"id", "nickname",
///   "avatar_url"}}]}, newest first, waiting requests only;
/// - POST "/requests/{id}/accept" and "/reject": only its recipient, only while it waits.
/// Every device of the account concerned gets a "notify.signal" {"type", "entity_id" (the other
/// user), "event_id"}: "friend.request" to the one asked, "friend.added" to both sides of a new
/// friendship (accepted, or asked by both), "friend.removed" to the one removed.
void registerFriendshipRoutes(Service& service);

}  // namespace ostrel::service
