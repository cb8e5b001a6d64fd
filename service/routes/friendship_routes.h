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
///   "avatar_url"}}]}, newest first;
/// - POST "/requests/{id}/accept" and "/reject": only its recipient, only while it waits.
void registerFriendshipRoutes(Service& service);

}  // namespace ostrel::service
