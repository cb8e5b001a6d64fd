/*
 * Creates outgoing chat messages, copies them with changes and turns them into the payload that is
 * sent. A draft starts with an empty id and its own proposed id; the payload carries that proposed
 * id, and a later copy can fill in the real one. Small helpers map the mode to and from its wire
 * text, rank delivery states and read flags from the optional metadata.
 */
#include "app/core/models/message.h"

#include "app/core/utils/ulid.h"
#include "app/framework/json/json.h"

namespace ostrel {

QString toWire(MessageMode mode) {
    return mode == MessageMode::thinking ? QStringLiteral("thinking") : QStringLiteral("normal");
}

MessageMode messageModeFromWire(const QString& wire) {
    return wire == QLatin1String("thinking") ? MessageMode::thinking : MessageMode::normal;
}

Json messageSendPayload(const std::optional<QString>& messageId, MessageMode mode, Json fragments, Json mentions,
                        Json reply) {
    Json payload = Json::object();
    // Without an id the key is left out altogether, not sent as null.
    if (messageId) payload["message_id"] = *messageId;
    payload["message_mode"] = toWire(mode);
    Json context = Json::object();
    context["mentions"] = std::move(mentions);
    context["reply"] = std::move(reply);
    Json body = Json::object();
    body["fragments"] = std::move(fragments);
    Json message = Json::object();
    message["body"] = std::move(body);
    message["context"] = std::move(context);
    payload["message"] = std::move(message);
    return payload;
}

// Ranks the states that follow one another and compares the ranks: delivered against sent is 2 >=
// 1, true, while sent against delivered is false. Unranked states make the answer false even when
// both sides are the same, so failed is not at least failed.
bool isAtLeast(LocalStatus status, LocalStatus other) {
    auto rank = [](LocalStatus s) -> int {
        switch (s) {
        case LocalStatus::sending: return 0;
        case LocalStatus::sent: return 1;
        case LocalStatus::delivered: return 2;
        case LocalStatus::failed:
        case LocalStatus::streaming: return -1;
        }
        return -1;
    };
    const int a = rank(status);
    const int b = rank(other);
    if (a < 0 || b < 0) return false;
    return a >= b;
}

Message Message::draft(QString chatId, QString senderId, QString clientMsgId, qint64 emittedAt,
                       QList<Fragment> fragments, QList<MentionFragment> mentions, std::optional<ReplyRef> replyTo) {
    Message m;
    m.clientMsgId = std::move(clientMsgId);
    // copyWith has no way to change this id, so copies of a draft go on proposing the same one.
    m.outboundMessageId = QStringLiteral("msg-") + Ulid::generateAt(emittedAt);
    m.chatId = std::move(chatId);
    m.senderId = std::move(senderId);
    m.fragments = std::move(fragments);
    m.mentions = std::move(mentions);
    m.replyTo = std::move(replyTo);
    m.emittedAt = emittedAt;
    m.localStatus = LocalStatus::sending;
    return m;
}

Message Message::copyWith(const Changes& changes) const {
    Message copy = *this;
    if (changes.fragments) copy.fragments = *changes.fragments;
    if (changes.id) copy.id = *changes.id;
    if (changes.localStatus) copy.localStatus = *changes.localStatus;
    // One dereference yields the inner optional, which may be empty; that is how a caller clears
    // the metadata instead of leaving it alone.
    if (changes.metadata) copy.metadata = *changes.metadata;
    if (changes.streaming) copy.streaming = *changes.streaming;
    return copy;
}

Json Message::toUplinkPayload(MessageMode announced) const {
    // Starts as an array so that a message without mentions sends [] and not null.
    Json mentionsJson = Json::array();
    for (const MentionFragment& mention : mentions) mentionsJson.push_back(Fragment(mention).toJson());
    // The mode sent is the argument, not the message's own `mode` field, so a caller resending
    // must pass the mode it wants. A message that answers none still sends "reply", as JSON null.
    return messageSendPayload(outboundMessageId, announced, fragmentsToJson(fragments), std::move(mentionsJson),
                              replyTo ? replyTo->toJson() : Json(nullptr));
}

std::optional<QString> Message::metaKind() const {
    if (!metadata) return std::nullopt;
    // The first star opens the optional and the second the JsonValue, so the emptiness check above
    // must come first.
    return jsonOptString(**metadata, "kind");
}

bool Message::isE2eeEncrypted() const { return metadata && jsonBool(**metadata, "e2ee_encrypted"); }

bool Message::isFromHistorySync() const { return metadata && jsonBool(**metadata, "from_history_sync"); }

}  // namespace ostrel
