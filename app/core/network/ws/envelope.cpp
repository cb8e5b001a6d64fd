#include "app/core/network/ws/envelope.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

namespace ostrel {

using namespace jsonfields;

Sender Sender::fromJson(const Json& json) {
    requireObject(json, "sender");
    Sender sender;
    sender.id = optString(json, "id", "sender");
    sender.type = optString(json, "type", "sender");
    auto nick = sanitizeDisplayNameOrNull(optString(json, "nick_name", "sender"));
    if (nick && !nick->isEmpty()) sender.nickName = std::move(nick);
    return sender;
}

Json Sender::toJson() const {
    Json json = Json::object();
    if (id) json["id"] = *id;
    if (type) json["type"] = *type;
    if (nickName) json["nick_name"] = *nickName;
    return json;
}

ChatRef ChatRef::fromJson(const Json& json) {
    requireObject(json, "to");
    return ChatRef{requireString(json, "id", "to"), requireString(json, "type", "to")};
}

Json ChatRef::toJson() const { return Json{{"id", id}, {"type", type}}; }

RatchetHeaderWire RatchetHeaderWire::fromJson(const Json& json) {
    requireObject(json, "ratchet");
    return RatchetHeaderWire{requireString(json, "dh", "ratchet"), requireInteger(json, "pn", "ratchet"),
                             requireInteger(json, "n", "ratchet")};
}

Json RatchetHeaderWire::toJson() const { return Json{{"dh", dh}, {"pn", pn}, {"n", n}}; }

X3DHBlock X3DHBlock::fromJson(const Json& json) {
    requireObject(json, "x3dh");
    X3DHBlock block;
    block.senderIdentityKey = requireString(json, "sender_identity_key", "x3dh");
    block.senderEphemeralKey = requireString(json, "sender_ephemeral_key", "x3dh");
    block.usedSpkId = requireInteger(json, "used_spk_id", "x3dh");
    block.usedOpkId = optInteger(json, "used_opk_id", "x3dh");
    return block;
}

Json X3DHBlock::toJson() const {
    Json json{{"sender_identity_key", senderIdentityKey},
              {"sender_ephemeral_key", senderEphemeralKey},
              {"used_spk_id", usedSpkId}};
    if (usedOpkId) json["used_opk_id"] = *usedOpkId;
    return json;
}

CiphertextFragmentWire CiphertextFragmentWire::fromJson(const Json& json) {
    requireObject(json, "ciphertext fragment");
    CiphertextFragmentWire fragment;
    fragment.deviceId = requireString(json, "device_id", "ciphertext fragment");
    fragment.type = requireString(json, "type", "ciphertext fragment");
    if (const Json* x3dh = optObject(json, "x3dh", "ciphertext fragment")) fragment.x3dh = X3DHBlock::fromJson(*x3dh);
    const Json* ratchet = present(json, "ratchet");
    if (!ratchet) throw FormatException(QStringLiteral("ciphertext fragment: \"ratchet\" is required"));
    fragment.ratchet = RatchetHeaderWire::fromJson(*ratchet);
    fragment.ciphertext = requireString(json, "ciphertext", "ciphertext fragment");
    return fragment;
}

Json CiphertextFragmentWire::toJson() const {
    Json json{{"device_id", deviceId}, {"type", type}};
    if (x3dh) json["x3dh"] = x3dh->toJson();
    json["ratchet"] = ratchet.toJson();
    json["ciphertext"] = ciphertext;
    return json;
}

Envelope Envelope::fromJson(const Json& json) {
    Envelope env = readFields(json);
    if (const Json* payload = optObject(json, "payload", "envelope")) env.payload = JsonValue(*payload);
    return env;
}

Envelope Envelope::fromJson(Json&& json) {
    Envelope env = readFields(json);
    if (optObject(json, "payload", "envelope")) env.payload = JsonValue(std::move(*json.find("payload")));
    return env;
}

Envelope Envelope::readFields(const Json& json) {
    requireObject(json, "envelope");
    Envelope env;
    const auto fragments = json.find("ciphertext_fragments");
    if (fragments != json.end()) {
        QList<CiphertextFragmentWire> list;
        if (fragments->is_array()) {
            list.reserve(qsizetype(fragments->size()));
            for (const Json& item : *fragments) list.push_back(CiphertextFragmentWire::fromJson(item));
        }
        env.ciphertextFragments = std::move(list);
    }
    env.version = stringOr(json, "version", "envelope", QStringLiteral("2"));
    env.event = requireString(json, "event", "envelope");
    env.traceId = optString(json, "trace_id", "envelope");
    env.emittedAt = requireNumber(json, "emitted_at", "envelope");
    env.chatId = optString(json, "chat_id", "envelope");
    env.chatType = optString(json, "chat_type", "envelope");
    env.originDeviceId = optString(json, "origin_device_id", "envelope");
    env.targetDeviceId = optString(json, "target_device_id", "envelope");
    env.seq = optNumber(json, "seq", "envelope");
    env.dseq = optNumber(json, "dseq", "envelope");
    if (const Json* to = present(json, "to")) env.to = ChatRef::fromJson(*to);
    if (const Json* sender = present(json, "sender")) env.sender = Sender::fromJson(*sender);
    return env;
}

Json Envelope::toJson() const {
    Json json = Json::object();
    json["version"] = version;
    json["event"] = event;
    if (traceId) json["trace_id"] = *traceId;
    json["emitted_at"] = emittedAt;
    if (chatId) json["chat_id"] = *chatId;
    if (chatType) json["chat_type"] = *chatType;
    if (originDeviceId) json["origin_device_id"] = *originDeviceId;
    if (targetDeviceId) json["target_device_id"] = *targetDeviceId;
    if (seq) json["seq"] = *seq;
    if (dseq) json["dseq"] = *dseq;
    if (to) json["to"] = to->toJson();
    if (sender) json["sender"] = sender->toJson();
    json["payload"] = payload.isObject() ? *payload : Json::object();
    if (ciphertextFragments && !ciphertextFragments->isEmpty()) {
        Json list = Json::array();
        for (const auto& fragment : *ciphertextFragments) list.push_back(fragment.toJson());
        json["ciphertext_fragments"] = std::move(list);
    }
    return json;
}

namespace {

/// A JSON string as the JSON library writes it without ASCII escaping: quotes, backslashes and
/// control characters escaped, everything else as UTF-8.
void appendEnvelopeJsonString(QByteArray& out, const QString& text) {
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    out.append('"');
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (byte < 0x20) {
                const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
                out.append(escaped, sizeof escaped);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendEnvelopeStringMember(QByteArray& out, const char* key, const QString& value) {
    out.append(key);
    appendEnvelopeJsonString(out, value);
}

}  // namespace

QByteArray Envelope::encode() const {
    QByteArray out;
    out.reserve(320);
    appendEnvelopeStringMember(out, "{\"version\":", version);
    appendEnvelopeStringMember(out, ",\"event\":", event);
    if (traceId) appendEnvelopeStringMember(out, ",\"trace_id\":", *traceId);
    out.append(",\"emitted_at\":").append(QByteArray::number(emittedAt));
    if (chatId) appendEnvelopeStringMember(out, ",\"chat_id\":", *chatId);
    if (chatType) appendEnvelopeStringMember(out, ",\"chat_type\":", *chatType);
    if (originDeviceId) appendEnvelopeStringMember(out, ",\"origin_device_id\":", *originDeviceId);
    if (targetDeviceId) appendEnvelopeStringMember(out, ",\"target_device_id\":", *targetDeviceId);
    if (seq) out.append(",\"seq\":").append(QByteArray::number(*seq));
    if (dseq) out.append(",\"dseq\":").append(QByteArray::number(*dseq));
    if (to) {
        appendEnvelopeStringMember(out, ",\"to\":{\"id\":", to->id);
        appendEnvelopeStringMember(out, ",\"type\":", to->type);
        out.append('}');
    }
    if (sender) {
        out.append(",\"sender\":{");
        const char* separator = "\"";
        const auto member = [&](const char* key, const std::optional<QString>& value) {
            if (!value) return;
            out.append(separator).append(key).append("\":");
            appendEnvelopeJsonString(out, *value);
            separator = ",\"";
        };
        member("id", sender->id);
        member("type", sender->type);
        member("nick_name", sender->nickName);
        out.append('}');
    }
    out.append(",\"payload\":").append(dumpJson(payload.isObject() ? *payload : Json::object()));
    if (ciphertextFragments && !ciphertextFragments->isEmpty()) {
        Json list = Json::array();
        for (const auto& fragment : *ciphertextFragments) list.push_back(fragment.toJson());
        out.append(",\"ciphertext_fragments\":").append(dumpJson(list));
    }
    out.append('}');
    return out;
}

Envelope Envelope::decode(QByteArrayView text) {
    QString error;
    std::optional<Json> json = parseJsonObject(text, &error);
    if (!json) throw FormatException(QStringLiteral("envelope: ") + error);
    return fromJson(std::move(*json));
}

Envelope Envelope::copyWith(Json newPayload) const {
    requireObject(newPayload, "envelope payload");
    Envelope copy = *this;
    copy.payload = JsonValue(std::move(newPayload));
    return copy;
}

Envelope Envelope::withConnectionEpoch(const std::optional<QString>& epoch) const {
    if (connectionEpoch == epoch) return *this;
    Envelope copy = *this;
    copy.connectionEpoch = epoch;
    return copy;
}

}  // namespace ostrel
