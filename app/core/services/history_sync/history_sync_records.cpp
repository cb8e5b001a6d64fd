/*
 * Converts the history-sync records to and from JSON, and builds a message record from a stored
 * row. Each fromJson checks that the payload is an object and then reads its keys, strictly for
 * most fields and leniently for reactions and the end reason. None of them looks at "kind", so the
 * caller must have chosen the record type beforehand. The row conversion parses JSON text through
 * helpers that differ in what they tolerate.
 */
#include "app/core/services/history_sync/history_sync_records.h"

#include "app/core/db/message_row.h"
#include "app/core/models/json_fields.h"
#include "app/framework/json/json.h"

namespace ostrel {

using namespace jsonfields;

namespace {

// Passed to the field readers along with each key. They are not the "kind" values on the wire,
// which come from historysynckind.
constexpr std::string_view kRequest = "HistorySyncRequest";
constexpr std::string_view kProgress = "HistorySyncProgress";
constexpr std::string_view kMessage = "HistorySyncMessage";
constexpr std::string_view kDone = "HistorySyncDone";

const Json& recordObject(const Json& json, std::string_view record) { return requireObject(json, record); }

// Absent text and text that does not parse both end as nullopt, so the helpers below handle them
// in one branch.
std::optional<Json> decodeJson(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return parseJson(text->toUtf8());
}

// The text `null` gives an empty array, while `{"a":1}` parses to an object and throws.
Json decodeFragmentsJson(const QString& text) {
    const std::optional<Json> decoded = decodeJson(text);
    if (!decoded || decoded->is_null()) return Json::array();
    if (!decoded->is_array()) throw FormatException(QStringLiteral("stored message body is not a JSON array"));
    return *decoded;
}

// Unlike the body, the text `null` throws here: it parses, but to a value that is not an array.
// Only absent or unparsable text means no mentions.
std::optional<JsonValue> decodeMaybeJsonList(const std::optional<QString>& text) {
    const std::optional<Json> decoded = decodeJson(text);
    if (!decoded) return std::nullopt;
    if (!decoded->is_array()) throw FormatException(QStringLiteral("stored message mentions are not a JSON array"));
    return JsonValue(*decoded);
}

// The lenient one of the three: `[1]` or `null` gives nullopt where the list helpers might throw,
// so a bad reply or metadata column does not cost the message.
std::optional<JsonValue> decodeMaybeJsonMap(const std::optional<QString>& text) {
    const std::optional<Json> decoded = decodeJson(text);
    if (!decoded || !decoded->is_object()) return std::nullopt;
    return JsonValue(*decoded);
}

}  // namespace

HistorySyncRequest HistorySyncRequest::fromJson(const Json& json) {
    const Json& o = recordObject(json, kRequest);
    HistorySyncRequest request;
    request.requesterDeviceId = requireString(o, "requester_device_id", kRequest);
    request.sinceMessageId = optString(o, "since_message_id", kRequest);
    request.sinceEmittedAt = optNumber(o, "since_emitted_at", kRequest);
    return request;
}

Json HistorySyncRequest::toJson() const {
    Json json = Json::object();
    json["kind"] = historysynckind::request;
    json["requester_device_id"] = requesterDeviceId;
    json["since_message_id"] = sinceMessageId ? Json(*sinceMessageId) : Json(nullptr);
    json["since_emitted_at"] = sinceEmittedAt ? Json(*sinceEmittedAt) : Json(nullptr);
    return json;
}

HistorySyncProgress HistorySyncProgress::fromJson(const Json& json) {
    const Json& o = recordObject(json, kProgress);
    HistorySyncProgress progress;
    progress.pushed = requireNumber(o, "pushed", kProgress);
    progress.total = requireNumber(o, "total", kProgress);
    progress.currentChatId = optString(o, "current_chat_id", kProgress);
    return progress;
}

Json HistorySyncProgress::toJson() const {
    Json json = Json::object();
    json["kind"] = historysynckind::progress;
    json["pushed"] = pushed;
    json["total"] = total;
    // Left out rather than written as null, unlike the request's optional keys. Reading the record
    // back gives an absent value again, so the round trip compares equal.
    if (currentChatId) json["current_chat_id"] = *currentChatId;
    return json;
}

// The body starts as an empty array so that a record without "body" can still be iterated and
// written as a list.
HistorySyncMessage::HistorySyncMessage() : body(Json::array()) {}

HistorySyncMessage HistorySyncMessage::fromJson(const Json& json) {
    const Json& o = recordObject(json, kMessage);
    HistorySyncMessage message;
    message.chatId = requireString(o, "chat_id", kMessage);
    message.messageId = requireString(o, "message_id", kMessage);
    message.senderId = requireString(o, "sender_id", kMessage);
    message.senderDisplayName = optString(o, "sender_display_name", kMessage);
    message.emittedAt = requireNumber(o, "emitted_at", kMessage);
    message.mode = stringOr(o, "mode", kMessage, QStringLiteral("text"));
    // When the key is absent the empty array from the constructor stays.
    if (const Json* body = optArray(o, "body", kMessage)) message.body = JsonValue(*body);
    if (const Json* mentions = optArray(o, "mentions", kMessage)) message.mentions = JsonValue(*mentions);
    if (const Json* reply = optObject(o, "reply", kMessage)) message.reply = JsonValue(*reply);
    if (const Json* metadata = optObject(o, "metadata", kMessage)) message.metadata = JsonValue(*metadata);
    // Reactions go through the lenient readers, which are not given the record name. A malformed
    // element is skipped, whereas a malformed field above fails the whole message.
    if (const Json* reactions = jsonArray(o, "reactions")) {
        for (const Json& element : *reactions) {
            const std::optional<QString> reactor = jsonOptString(element, "reactor_user_id");
            const std::optional<qint64> emittedAt = jsonInt(element, "emitted_at");
            // Who reacted and when are the two things a reaction cannot do without.
            // `{"emoji":"x","emitted_at":5}` is skipped because it names nobody, while a missing
            // "emoji" or "removed" does not drop the element.
            if (!reactor || reactor->isEmpty() || !emittedAt) continue;
            // Filled by position, so the order must follow the struct's fields: several neighbours
            // are strings, and a swap would still compile. The message and chat ids must have been
            // read before this loop.
            message.reactions.push_back(MessageReaction{message.messageId, *reactor, message.chatId,
                                                        jsonString(element, "emoji"), jsonBool(element, "removed"),
                                                        *emittedAt});
        }
    }
    return message;
}

Json HistorySyncMessage::toJson() const {
    Json json = Json::object();
    json["kind"] = historysynckind::message;
    json["chat_id"] = chatId;
    json["message_id"] = messageId;
    json["sender_id"] = senderId;
    if (senderDisplayName) json["sender_display_name"] = *senderDisplayName;
    json["emitted_at"] = emittedAt;
    json["mode"] = mode;
    // `body` is a public field and may hold something else. Writing an array in that case keeps
    // the record readable for fromJson, which expects one.
    json["body"] = body->is_array() ? body.get() : Json::array();
    if (mentions) json["mentions"] = mentions->get();
    if (reply) json["reply"] = reply->get();
    if (metadata) json["metadata"] = metadata->get();
    if (!reactions.isEmpty()) {
        Json list = Json::array();
        for (const MessageReaction& reaction : reactions) {
            list.push_back(Json{{"reactor_user_id", reaction.reactorUserId},
                                {"emoji", reaction.emoji},
                                {"removed", reaction.removed},
                                {"emitted_at", reaction.emittedAt}});
        }
        json["reactions"] = std::move(list);
    }
    return json;
}

QString toWire(HistorySyncEndReason reason) {
    switch (reason) {
    case HistorySyncEndReason::complete: return QStringLiteral("complete");
    case HistorySyncEndReason::cancelled: return QStringLiteral("cancelled");
    case HistorySyncEndReason::error: return QStringLiteral("error");
    }
    // Reached only for a value outside the enumerators. It agrees with the reader below, which
    // also falls back to complete.
    return QStringLiteral("complete");
}

HistorySyncEndReason historySyncEndReasonFromWire(const std::optional<QString>& name) {
    // An empty optional equals no string, so a missing name passes both tests and reads as
    // complete. The comparison is case-sensitive: "Cancelled" also reads as complete.
    if (name == QLatin1String("cancelled")) return HistorySyncEndReason::cancelled;
    if (name == QLatin1String("error")) return HistorySyncEndReason::error;
    return HistorySyncEndReason::complete;
}

HistorySyncDone HistorySyncDone::fromJson(const Json& json) {
    const Json& o = recordObject(json, kDone);
    HistorySyncDone done;
    done.totalPushed = requireNumber(o, "total_pushed", kDone);
    const Json* reason = present(o, "end_reason");
    // A reason of the wrong JSON type counts as missing instead of throwing, so `"end_reason": 3`
    // still ends the sync, as complete.
    done.endReason =
        historySyncEndReasonFromWire(reason && reason->is_string() ? std::optional<QString>(reason->get<QString>()) : std::nullopt);
    done.errorMessage = optString(o, "error_message", kDone);
    return done;
}

Json HistorySyncDone::toJson() const {
    Json json = Json::object();
    json["kind"] = historysynckind::done;
    json["total_pushed"] = totalPushed;
    json["end_reason"] = toWire(endReason);
    if (errorMessage) json["error_message"] = *errorMessage;
    return json;
}

// The record carries no data, so being a JSON object is the one thing to check.
HistorySyncCancel HistorySyncCancel::fromJson(const Json& json) {
    (void)recordObject(json, "HistorySyncCancel");
    return {};
}

Json HistorySyncCancel::toJson() const { return Json{{"kind", historysynckind::cancel}}; }

// `reactions` stays empty because the row conversion does not read any; a caller that wants them
// sent has to add them to the result. The mode is copied as stored.
HistorySyncMessage historySyncMessageFromRow(const MessageRow& row) {
    HistorySyncMessage message;
    message.chatId = row.chatId;
    message.messageId = row.id;
    message.senderId = row.senderId;
    message.senderDisplayName = row.senderDisplayName;
    message.emittedAt = row.emittedAt;
    message.mode = row.mode;
    message.body = JsonValue(decodeFragmentsJson(row.bodyJson));
    message.mentions = decodeMaybeJsonList(row.mentionsJson);
    message.reply = decodeMaybeJsonMap(row.replyJson);
    message.metadata = decodeMaybeJsonMap(row.metadataJson);
    return message;
}

}  // namespace ostrel
