#pragma once

namespace ostrel::service {

class Service;

/// "/v1/moments" (token needed): short posts with images, comments and reactions. A moment is seen
/// by its author and the author's friends; to anyone else it does not exist (code 404).
/// - POST {"text", "images": [urls]}: {"moment": {...}};
/// - GET ("limit", 1 to 50, default 20): {"moments": [...]}, the caller's and friends', newest
///   first;
/// - GET "/{id}": {"moment": {..., "comments": [...]}}; DELETE "/{id}": the author only;
/// - POST "/{id}/comments" {"text", "reply_to_comment_id"}: {"comment": {...}};
///   DELETE "/{id}/comments/{cid}": the comment's or the moment's author;
/// - POST "/{id}/reactions" {"emoji"}: {"reactions": [{"emoji", "count", "reacted_by_me"}]}.
/// A moment: {"id", "author_id", "text", "images", "comments_total", "reactions", "created_at"}.
void registerMomentRoutes(Service& service);

}  // namespace ostrel::service
