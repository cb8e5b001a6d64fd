/*
 * Builds chat list records from JSON and makes changed copies of them. Parsing first insists on a
 * JSON object, then reads the fields through the strict readers, so a missing id or a wrongly
 * typed field ends in a FormatException rather than a half-filled record. A chat's nested peer
 * goes through its own parser under the same rules.
 */
#include "app/core/models/chat.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/date_time_text.h"
#include "app/core/utils/display_name.h"

namespace ostrel {

using namespace jsonfields;

ChatPeer ChatPeer::fromJson(const Json& json) {
    requireObject(json, "chat peer");
    ChatPeer peer;
    peer.id = requireString(json, "id", "chat peer");
    peer.nickname = sanitizeDisplayName(stringOr(json, "nickname", "chat peer"));
    peer.avatarUrl = optString(json, "avatar_url", "chat peer");
    peer.type = stringOr(json, "type", "chat peer", QStringLiteral("user"));
    return peer;
}

Chat Chat::copyWith(const Changes& c) const {
    Chat copy = *this;
    if (c.avatarUrl) copy.avatarUrl = *c.avatarUrl;
    if (c.id) copy.id = *c.id;
    if (c.lastMessageEmittedAt) copy.lastMessageEmittedAt = *c.lastMessageEmittedAt;
    if (c.lastMessagePreview) copy.lastMessagePreview = *c.lastMessagePreview;
    if (c.mentionedMe) copy.mentionedMe = *c.mentionedMe;
    if (c.peer) copy.peer = *c.peer;
    if (c.title) copy.title = *c.title;
    if (c.type) copy.type = *c.type;
    if (c.unreadCount) copy.unreadCount = *c.unreadCount;
    // This and updatedAtRaw are replaced independently, so a caller that changes one must pass the
    // other too to keep them on the same time.
    if (c.updatedAt) copy.updatedAt = *c.updatedAt;
    if (c.updatedAtRaw) copy.updatedAtRaw = *c.updatedAtRaw;
    return copy;
}

Chat Chat::fromJson(const Json& json) {
    requireObject(json, "chat");
    Chat chat;
    chat.id = requireString(json, "id", "chat");
    chat.type = stringOr(json, "type", "chat", QStringLiteral("direct"));
    chat.title = sanitizeDisplayName(stringOr(json, "title", "chat"));
    // An absent or null peer leaves the optional empty, but a peer object without a string id
    // fails the whole chat.
    if (const Json* peer = optObject(json, "peer", "chat")) chat.peer = ChatPeer::fromJson(*peer);
    chat.createdAt = parseDateTimeMsOrZero(optString(json, "created_at", "chat"));
    chat.updatedAtRaw = optString(json, "updated_at", "chat");
    chat.updatedAt = parseDateTimeMsOrZero(chat.updatedAtRaw);
    chat.avatarUrl = stringOr(json, "avatar_url", "chat");
    return chat;
}

}  // namespace ostrel
