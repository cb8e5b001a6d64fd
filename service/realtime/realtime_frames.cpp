#include "service/realtime/realtime_frames.h"

#include "app/framework/json/json.h"
#include "service/realtime/chat_directory.h"

#include <array>

namespace ostrel::service {

namespace {

bool comesAfterDeliveryNumbers(std::string_view key) {
    static constexpr std::array<std::string_view, 4> later = {"to", "sender", "payload", "ciphertext_fragments"};
    return std::find(later.begin(), later.end(), key) != later.end();
}

}  // namespace

Json serviceFrame(const QString& event, qint64 now, const Json& payload, const std::optional<QString>& traceId,
                  const ChatInfo* chat) {
    Envelope envelope;
    envelope.event = event;
    envelope.traceId = traceId;
    envelope.emittedAt = now;
    if (chat) {
        envelope.chatId = chat->id;
        envelope.chatType = chat->type;
    }
    envelope.payload = JsonValue(payload);
    return envelope.toJson();
}

Json withDeliveryNumber(const Json& frame, std::string_view key, qint64 value) {
    Json out = Json::object();
    bool written = false;
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (it.key() == "seq" || it.key() == "dseq") continue;
        if (!written && comesAfterDeliveryNumbers(it.key())) {
            out[std::string(key)] = value;
            written = true;
        }
        out[it.key()] = it.value();
    }
    if (!written) out[std::string(key)] = value;
    return out;
}

std::optional<QByteArray> withDeliveryNumberText(const QByteArray& frame, std::string_view key, qint64 value) {
    if (!Json::accept(frame.begin(), frame.end())) return std::nullopt;
    // The text is valid JSON: only strings and nesting need following to find the top-level keys.
    const char* const text = frame.constData();
    const qsizetype size = frame.size();
    if (size == 0 || text[0] != '{') return std::nullopt;
    qsizetype i = 1;
    qsizetype insertAt = -1;
    qsizetype close = -1;
    bool anyKey = false;
    bool expectKey = true;
    int depth = 1;
    while (i < size && close < 0) {
        const char c = text[i];
        if (c == '"') {
            const qsizetype start = i++;
            bool escaped = false;
            while (text[i] != '"') {
                if (text[i] == '\\') {
                    escaped = true;
                    ++i;
                }
                ++i;
            }
            if (depth == 1 && expectKey) {
                if (escaped) return std::nullopt;
                const std::string_view name(text + start + 1, size_t(i - start - 1));
                if (name == "seq" || name == "dseq") return std::nullopt;
                if (insertAt < 0 && comesAfterDeliveryNumbers(name)) insertAt = start;
                anyKey = true;
                expectKey = false;
            }
        } else if (c == '{' || c == '[') {
            // Deeper than any reader accepts: the parse refuses it as unreadable.
            if (++depth > kJsonMaxDepth) return std::nullopt;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) close = i;
        } else if (c == ',' && depth == 1) {
            expectKey = true;
        }
        ++i;
    }
    if (close < 0) return std::nullopt;
    const QByteArray member = '"' + QByteArray(key.data(), qsizetype(key.size())) + "\":" + QByteArray::number(value);
    QByteArray out;
    out.reserve(size + member.size() + 1);
    if (insertAt >= 0) {
        out.append(text, insertAt).append(member).append(',').append(text + insertAt, size - insertAt);
    } else {
        out.append(text, close).append(anyKey ? "," : "").append(member).append(text + close, size - close);
    }
    return out;
}

QByteArray offlineBatchText(qint64 batchId, const QList<QByteArray>& items, qint64 remaining, qint64 now) {
    // The frame around the items is small: written with an empty list, which is then filled in.
    const QByteArray shell = dumpJson(serviceFrame(QStringLiteral("offline.batch"), now,
                                                   Json{{"batch_id", batchId}, {"items", Json::array()}, {"remaining", remaining}}));
    static const QByteArray emptyItems = QByteArrayLiteral("\"items\":[]");
    const qsizetype at = shell.indexOf(emptyItems);
    qsizetype size = shell.size() + items.size();
    for (const QByteArray& item : items) size += item.size();
    QByteArray out;
    out.reserve(size);
    out.append(shell.constData(), at).append("\"items\":[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(',');
        out.append(items[i]);
    }
    out.append(']').append(shell.constData() + at + emptyItems.size(), shell.size() - at - emptyItems.size());
    return out;
}

Envelope chatRelayEnvelope(const Envelope& uplink, const ChatInfo& chat, const RelayAuthor& author,
                           const QString& targetDeviceId, JsonValue payload, qint64 now) {
    Envelope copy;
    copy.event = uplink.event;
    copy.traceId = uplink.traceId;
    copy.emittedAt = now;
    copy.chatId = chat.id;
    copy.chatType = chat.type;
    copy.originDeviceId = author.deviceId;
    copy.targetDeviceId = targetDeviceId;
    copy.to = ChatRef{chat.id, chat.type};
    copy.sender = author.sender;
    copy.payload = std::move(payload);
    return copy;
}

Json relayedCopy(const Envelope& uplink, const ChatInfo& chat, const QString& messageId, const RelayAuthor& author,
                 const QString& recipientUserId, const QString& recipientDeviceId, qint64 now) {
    Json payload = uplink.payload.get();
    if (payload.contains("message_id")) {
        payload["message_id"] = messageId;
    } else {
        Json withId = Json::object();
        withId["message_id"] = messageId;
        for (auto it = payload.begin(); it != payload.end(); ++it) withId[it.key()] = it.value();
        payload = std::move(withId);
    }
    // These entries steer how the receiving client labels a message (system lines, encryption
    // badges, local file paths). Only the author's own devices may carry them across.
    if (recipientUserId != author.userId) {
        payload.erase("metadata");
        payload.erase("_metadata");
    }

    Json json = chatRelayEnvelope(uplink, chat, author, recipientDeviceId, JsonValue(std::move(payload)), now).toJson();
    if (uplink.ciphertextFragments) {
        Json fragments = Json::array();
        for (const CiphertextFragmentWire& fragment : *uplink.ciphertextFragments)
            if (fragment.deviceId == recipientDeviceId) fragments.push_back(fragment.toJson());
        json["ciphertext_fragments"] = std::move(fragments);
    }
    return json;
}

}  // namespace ostrel::service
