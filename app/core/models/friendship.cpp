/*
 * Reads a friend-list entry from JSON, filling in defaults for absent string fields and failing on
 * a non-object or a string field of another type.
 */
#include "app/core/models/friendship.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"

namespace ostrel {

using namespace jsonfields;

Friendship Friendship::fromJson(const Json& json) {
    requireObject(json, "friendship");
    Friendship friendship;
    // The ids take any JSON type: 42 becomes "42", and an absent or null id becomes an empty
    // string instead of an error.
    friendship.id = textForm(present(json, "id"));
    friendship.nickname = sanitizeDisplayName(stringOr(json, "nickname", "friendship"));
    friendship.avatarUrl = stringOr(json, "avatar_url", "friendship");
    friendship.type = stringOr(json, "type", "friendship", QStringLiteral("human"));
    friendship.bio = stringOr(json, "bio", "friendship");
    friendship.status = stringOr(json, "status", "friendship", QStringLiteral("offline"));
    friendship.remark = sanitizeDisplayName(stringOr(json, "remark", "friendship"));
    friendship.ownerId = textForm(present(json, "owner_id"));
    return friendship;
}

}  // namespace ostrel
