/*
 * Turns the JSON payload of a received envelope into the app's message and reaction values. A
 * message is read leniently: an unreadable fragment, mention or reply reference is left out and
 * the rest is kept. A reaction is all or nothing, since without a target and a reactor it cannot
 * be applied. The functions keep no state between calls, and routing data such as chat, sender and
 * time comes from the envelope rather than the payload.
 */
#include "app/core/network/ws/inbound_message_mapper.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

QList<Fragment> readFragments(const Json* array) {
    QList<Fragment> out;
    if (!array || !array->is_array()) return out;
    for (const Json& element : *array) {
        try {
            out.push_back(Fragment::fromJson(element));
        } catch (const std::exception&) {
            // One unreadable fragment must not cost the rest of the message.
        }
    }
    return out;
}

}  // namespace

// Accepts two forms, which may be mixed in one array: a bare string becomes a mention with no
// second value, and an object is parsed as a fragment and kept only if it is a mention. So ["u1",
// 5] gives one mention, for "u1".
QList<MentionFragment> mentionsFromWire(const Json& value) {
    QList<MentionFragment> out;
    if (!value.is_array()) return out;
    for (const Json& element : value) {
        if (element.is_string()) {
            out.push_back(MentionFragment{QString::fromStdString(element.get<std::string>()), std::nullopt});
        } else if (element.is_object()) {
            try {
                const Fragment fragment = Fragment::fromJson(element);
                if (const auto* mention = fragment.as<MentionFragment>()) out.push_back(*mention);
            } catch (const std::exception&) {
            }
        }
    }
    return out;
}

Message fromWire(const Envelope& envelope) {
    const Json& p = envelope.payload.get();
    Message m;
    m.id = jsonString(p, "message_id");
    m.mode = messageModeFromWire(jsonString(p, "message_mode"));
    const Json* message = jsonObject(p, "message");
    const Json* body = message ? jsonObject(*message, "body") : nullptr;
    m.fragments = readFragments(body ? jsonArray(*body, "fragments") : nullptr);
    const Json* context = message ? jsonObject(*message, "context") : nullptr;
    if (context) {
        if (auto it = context->find("mentions"); it != context->end()) m.mentions = mentionsFromWire(*it);
        if (const Json* reply = jsonObject(*context, "reply")) {
            try {
                m.replyTo = ReplyRef::fromJson(*reply);
            } catch (const std::exception&) {
            }
        }
    }
    if (const Json* streaming = jsonObject(p, "streaming")) m.streaming = StreamingState::fromJson(*streaming);
    // Only a stream still in progress shows as streaming; every other streaming status, including
    // a finished one, counts as sent.
    m.localStatus = m.streaming.status == StreamingStatus::streaming ? LocalStatus::streaming : LocalStatus::sent;
    // An explicit chat id wins over the recipient's id; with neither, the chat id stays as
    // constructed.
    if (envelope.chatId)
        m.chatId = *envelope.chatId;
    else if (envelope.to)
        m.chatId = envelope.to->id;
    if (envelope.sender) {
        m.senderId = envelope.sender->id.value_or(QString());
        m.senderDisplayName = envelope.sender->nickName;
    }
    m.emittedAt = envelope.emittedAt;
    return m;
}

std::optional<MessageReaction> reactionFromWire(const Envelope& envelope) {
    const Json& payload = *envelope.payload;
    const auto target = jsonOptString(payload, "target_message_id");
    auto reactor = jsonOptString(payload, "reactor_user_id");
    // The sender stands in only when the reactor id is absent. One that is present but empty is
    // not replaced, and the next check rejects the reaction.
    if (!reactor && envelope.sender) reactor = envelope.sender->id;
    if (!target || target->isEmpty() || !reactor || reactor->isEmpty()) return std::nullopt;
    MessageReaction reaction;
    reaction.targetMessageId = *target;
    reaction.reactorUserId = *reactor;
    reaction.chatId = envelope.chatId.value_or(QString());
    reaction.emoji = jsonString(payload, "emoji");
    reaction.removed = jsonBool(payload, "removed");
    reaction.emittedAt = envelope.emittedAt;
    return reaction;
}

}  // namespace ostrel
