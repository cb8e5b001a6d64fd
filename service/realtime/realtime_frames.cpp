/*
 * Builds the JSON frames that go out to devices and writes delivery numbers into them. A number
 * goes in either through parsed JSON, with withDeliveryNumber(), or by splicing it into the text
 * at the offset deliveryNumberPlace() finds. That offset can be worked out once, kept, and handed
 * to appendWithDeliveryNumber() later, provided the frame's bytes have not changed. The remaining
 * functions wrap finished frames into one offline batch and build the copy of a chat message meant
 * for a single device.
 */
#include "service/realtime/realtime_frames.h"

#include "app/framework/json/json.h"
#include "service/realtime/chat_directory.h"

#include <array>
#include <charconv>
#include <cstring>

namespace ostrel::service {

namespace {

// The number is written before the first of these keys. Both the parsed and the text route ask
// here, so they agree on the position.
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
        // An old number is dropped under either name, whichever key is being written, so the
        // result carries just the new one.
        if (it.key() == "seq" || it.key() == "dseq") continue;
        if (!written && comesAfterDeliveryNumbers(it.key())) {
            out[std::string(key)] = value;
            written = true;
        }
        out[it.key()] = it.value();
    }
    // None of the later keys was present, so the number becomes the last member.
    if (!written) out[std::string(key)] = value;
    return out;
}

// Returns a byte offset: 7 for {"a":1,"to":2}, the opening quote of "to", and 6 for {"a":1}, the
// closing brace. nullopt means the text cannot be spliced, which includes a frame with whitespace
// before its first brace.
std::optional<qsizetype> deliveryNumberPlace(QByteArrayView frame) {
    // Must come first: the string loop below has no bounds check and relies on every string being
    // closed.
    if (!Json::accept(frame.begin(), frame.end())) return std::nullopt;
    // The text is valid JSON: only strings and nesting need following to find the top-level keys.
    const char* const text = frame.data();
    const qsizetype size = frame.size();
    if (size == 0 || text[0] != '{') return std::nullopt;
    qsizetype i = 1;
    qsizetype insertAt = -1;
    qsizetype close = -1;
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
                    // Steps over the escaped character too, so that \" does not end the string.
                    ++i;
                }
                ++i;
            }
            // Tells keys from string values: in {"event":"to"} the value "to" arrives with
            // expectKey false and is passed over. Strings are consumed whole, so braces and commas
            // inside them never reach the depth count.
            if (depth == 1 && expectKey) {
                // An escaped key could spell "seq" in another way. It is not decoded here, so the
                // frame is refused.
                if (escaped) return std::nullopt;
                const std::string_view name(text + start + 1, size_t(i - start - 1));
                if (name == "seq" || name == "dseq") return std::nullopt;
                // The scan goes on after the first hit, because a "seq" or "dseq" further along
                // still rules the frame out.
                if (insertAt < 0 && comesAfterDeliveryNumbers(name)) insertAt = start;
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
    return insertAt >= 0 ? insertAt : close;
}

namespace {

/// Whether `place` is where deliveryNumberPlace could have put the number in `frame`: a key's
/// opening quote or the object's closing brace.
bool plausiblePlace(QByteArrayView frame, qsizetype place) {
    // The lower bound also turns away -1, the mark of an unknown place in QueuedFrame.
    return place > 0 && place < frame.size() && frame.front() == '{' && (frame[place] == '"' || frame[place] == '}');
}

/// The member written at a closing brace follows another only when the object has one.
bool closesNonEmptyObject(QByteArrayView frame, qsizetype close) {
    qsizetype i = close - 1;
    while (i > 0 && (frame[i] == ' ' || frame[i] == '\t' || frame[i] == '\n' || frame[i] == '\r')) --i;
    return frame[i] != '{';
}

}  // namespace

// Adds the numbered frame after whatever `out` already holds and returns the bytes added, or -1
// with `out` untouched. With key "seq" and value 12, {"a":1} at place 6 becomes {"a":1,"seq":12}:
// 7 bytes plus 9. `frame` must not view `out` itself, whose buffer may move when it grows.
qsizetype appendWithDeliveryNumber(QByteArray& out, QByteArrayView frame, qsizetype place, std::string_view key,
                                   qint64 value) {
    if (!plausiblePlace(frame, place)) return -1;
    // The longest qint64 takes 20 characters with its sign, so the conversion always fits.
    char number[24];
    const auto [numberEnd, error] = std::to_chars(number, number + sizeof number, value);
    const qsizetype numberSize = error == std::errc() ? numberEnd - number : 0;
    const bool beforeKey = frame[place] == '"';
    const bool comma = beforeKey || closesNonEmptyObject(frame, place);
    // The 3 stands for two quotes and a colon. This sum must equal what is written below, since
    // the buffer is sized once and filled through a raw pointer.
    const qsizetype added = qsizetype(key.size()) + 3 + numberSize + (comma ? 1 : 0);
    const qsizetype start = out.size();
    out.resize(start + frame.size() + added);
    char* at = out.data() + start;
    const auto put = [&at](const char* data, qsizetype n) {
        std::memcpy(at, data, size_t(n));
        at += n;
    };
    put(frame.data(), place);
    // At the closing brace the comma goes before the new member, and an empty object needs none;
    // ahead of an existing key it goes after the number instead.
    if (!beforeKey && comma) *at++ = ',';
    *at++ = '"';
    put(key.data(), qsizetype(key.size()));
    *at++ = '"';
    *at++ = ':';
    put(number, numberSize);
    if (beforeKey) *at++ = ',';
    put(frame.data() + place, frame.size() - place);
    return frame.size() + added;
}

std::optional<QByteArray> withDeliveryNumberText(const QByteArray& frame, std::string_view key, qint64 value) {
    const auto place = deliveryNumberPlace(frame);
    if (!place) return std::nullopt;
    QByteArray out;
    // The result needs no check: a place just found in this same frame passes plausiblePlace().
    appendWithDeliveryNumber(out, frame, *place, key, value);
    return out;
}

QByteArray offlineBatchText(qint64 batchId, const QList<QByteArray>& items, qint64 remaining, qint64 now) {
    // The frame around the items is small: written with an empty list, which is then filled in.
    const QByteArray shell = dumpJson(serviceFrame(QStringLiteral("offline.batch"), now,
                                                   Json{{"batch_id", batchId}, {"items", Json::array()}, {"remaining", remaining}}));
    // The search matches compact output only, so dumpJson() must put no space after the colon.
    static const QByteArray emptyItems = QByteArrayLiteral("\"items\":[]");
    const qsizetype at = shell.indexOf(emptyItems);
    // One byte per item covers the commas, of which there is one fewer than items.
    qsizetype size = shell.size() + items.size();
    for (const QByteArray& item : items) size += item.size();
    QByteArray out;
    out.reserve(size);
    out.append(shell.constData(), at).append("\"items\":[");
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(',');
        // Items are copied in as they are, without parsing, so each must already be a complete
        // JSON text.
        out.append(items[i]);
    }
    out.append(']').append(shell.constData() + at + emptyItems.size(), shell.size() - at - emptyItems.size());
    return out;
}

// Only the event and trace id come from the uplink; chat, sender and devices are filled from the
// arguments, so what the client wrote there is not passed on. The ciphertext fragments are not
// copied either: relayedCopy() adds those meant for the device.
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
        // Replaces whatever id the client wrote, so each copy carries the id passed in.
        payload["message_id"] = messageId;
    } else {
        // Rebuilt so that message_id is added ahead of the other entries.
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
        // Each device gets its own fragments only. When none is addressed to it the key is still
        // written, with an empty list; an uplink without fragments adds no key here.
        Json fragments = Json::array();
        for (const CiphertextFragmentWire& fragment : *uplink.ciphertextFragments)
            if (fragment.deviceId == recipientDeviceId) fragments.push_back(fragment.toJson());
        json["ciphertext_fragments"] = std::move(fragments);
    }
    return json;
}

}  // namespace ostrel::service
