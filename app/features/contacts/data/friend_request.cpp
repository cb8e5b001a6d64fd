/*
 * Turns the service's JSON for a friend request into value types. The static readers take their
 * fields through the shared JSON helpers, and FriendRequest::fromJson checks for an object before
 * it reads any field. The creation time goes through parseRequestTimestamp, which gives an empty
 * optional for a time it cannot use.
 */
#include "app/features/contacts/data/friend_request.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"

namespace ostrel {

namespace {

constexpr qint64 kFirstMillisecondTimestamp = 100'000'000'000;

}  // namespace

FriendRequestPeer FriendRequestPeer::fromJson(const Json& json) {
    using namespace jsonfields;
    return {sanitizeDisplayName(stringOr(json, "nickname", "friend request peer")),
            stringOr(json, "avatar_url", "friend request peer")};
}

FriendRequest FriendRequest::fromJson(const Json& json) {
    using namespace jsonfields;
    requireObject(json, "friend request");
    FriendRequest request;
    request.id = textForm(present(json, "id"));
    request.fromUserId = textForm(present(json, "from_user_id"));
    request.toUserId = textForm(present(json, "to_user_id"));
    request.greeting = stringOr(json, "greeting", "friend request");
    (void)stringOr(json, "status", "friend request");
    // A peer of another JSON type leaves the optional empty and the rest of the request is still
    // read.
    if (const Json* peer = present(json, "peer"); peer && peer->is_object())
        request.peer = FriendRequestPeer::fromJson(*peer);
    request.createdAt = parseRequestTimestamp(present(json, "created_at"));
    return request;
}

std::optional<QDateTime> parseRequestTimestamp(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) {
        const QString text = value->get<QString>();
        if (text.isEmpty()) return std::nullopt;
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid()) return std::nullopt;
        return parsed.toLocalTime();
    }
    const std::optional<qint64> number = jsonfields::truncatedNumber(*value);
    if (!value->is_number() || !number || *number <= 0) return std::nullopt;
    // 1,700,000,000 is below the limit and becomes 1,700,000,000,000 ms; 1,700,000,000,000 passes
    // through as it is. Since just the smaller numbers are multiplied, the product cannot
    // overflow.
    const qint64 ms = *number < kFirstMillisecondTimestamp ? *number * 1000 : *number;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
}

}  // namespace ostrel
