/*
 * Reads accounts and profiles from JSON objects, filling defaults for absent fields and sanitising
 * the names shown to people, and cuts a profile down to a cache entry.
 */
#include "app/core/models/user.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"

namespace ostrel {

using namespace jsonfields;

User User::fromJson(const Json& json) {
    requireObject(json, "user");
    User user;
    const Json* id = present(json, "id");
    // "user_id" is consulted only when "id" is not present.
    user.id = textForm(id ? id : present(json, "user_id"));
    user.username = sanitizeDisplayName(stringOr(json, "username", "user"));
    user.phone = stringOr(json, "phone", "user");
    user.email = stringOr(json, "email", "user");
    user.avatarUrl = stringOr(json, "avatar_url", "user");
    user.type = stringOr(json, "type", "user", QStringLiteral("human"));
    user.nickname = sanitizeDisplayName(stringOr(json, "nickname", "user"));
    user.locale = optString(json, "locale", "user");
    return user;
}

UserProfile UserProfile::fromJson(const Json& json) {
    requireObject(json, "user profile");
    UserProfile profile;
    profile.id = textForm(present(json, "id"));
    std::optional<QString> nickname;
    // The key order is the precedence: with "name" and "username" but no "nickname", "name" is
    // taken and "username" is not read.
    for (const char* key : {"nickname", "name", "username"}) {
        nickname = optString(json, key, "user profile");
        if (nickname) break;
    }
    // Sanitising follows the choice, so a name that it empties does not fall through to the next
    // key.
    profile.nickname = sanitizeDisplayName(nickname.value_or(QString()));
    profile.type = stringOr(json, "type", "user profile", QStringLiteral("human"));
    profile.avatarUrl = stringOr(json, "avatar_url", "user profile");
    profile.bio = stringOr(json, "bio", "user profile");
    profile.agentId = textForm(present(json, "agent_id"));
    profile.ownerId = textForm(present(json, "owner_id"));
    profile.platform = stringOr(json, "platform", "user profile");
    profile.source = stringOr(json, "source", "user profile", QStringLiteral("self"));
    profile.thirdPartyAgentId = textForm(present(json, "third_party_agent_id"));
    return profile;
}

SessionPeer SessionPeer::fromProfile(const UserProfile& profile, const QString& lookedUpId) {
    // Filled by position: all four fields are strings, so a changed order would still compile.
    return SessionPeer{profile.id.isEmpty() ? lookedUpId : profile.id, profile.nickname, profile.avatarUrl, profile.type};
}

}  // namespace ostrel
