/*
 * Converts a quoted-message reference to and from JSON, using the shared fragment converters in
 * both directions.
 */
#include "app/core/models/reply_ref.h"

#include "app/core/models/format_exception.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

namespace ostrel {

ReplyRef ReplyRef::fromJson(const Json& json) {
    const auto id = jsonOptString(json, "reply_to_msg_id");
    if (!id) throw FormatException(QStringLiteral("reply: \"reply_to_msg_id\" must be a string"));
    ReplyRef reply;
    reply.replyToMsgId = *id;
    if (const Json* preview = jsonObject(json, "reply_preview")) {
        reply.senderId = jsonOptString(*preview, "id");
        // The nickname is sanitised on reading, so `toJson()` on a parsed reply writes the
        // sanitised form.
        reply.senderNickName = sanitizeDisplayNameOrNull(jsonOptString(*preview, "nick_name"));
        if (const Json* fragments = jsonArray(*preview, "fragments")) reply.fragments = fragmentsFromJson(*fragments);
    }
    return reply;
}

Json ReplyRef::toJson() const {
    Json preview = Json::object();
    if (senderId) preview["id"] = *senderId;
    if (senderNickName) preview["nick_name"] = *senderNickName;
    // Written even for an empty list, whereas an absent sender or nickname leaves its key out.
    preview["fragments"] = fragmentsToJson(fragments);
    return Json{{"reply_to_msg_id", replyToMsgId}, {"reply_preview", std::move(preview)}};
}

}  // namespace ostrel
