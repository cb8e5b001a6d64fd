#include "app/core/network/ws/envelope.h"

#include "app/core/models/json_fields.h"
#include "app/core/utils/display_name.h"
#include "app/framework/json/json.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel {

using namespace jsonfields;

namespace {

// Each frame's fields are listed once, in wire order, and written through either writer below:
// the document (toJson) and the text sent for every receipt (encode) cannot drift apart.

/// Builds the document.
class EnvelopeJsonWriter {
public:
    void string(const char* key, const QString& value) { (*m_open.back())[key] = value; }
    void integer(const char* key, qint64 value) { (*m_open.back())[key] = value; }
    void json(const char* key, const Json& value) { (*m_open.back())[key] = value; }
    void open(const char* key) {
        Json& member = (*m_open.back())[key];
        member = Json::object();
        m_open.push_back(&member);
    }
    void close() { m_open.pop_back(); }
    Json take() { return std::move(m_root); }

private:
    Json m_root = Json::object();
    std::vector<Json*> m_open{&m_root};
};

/// Writes the text the JSON library would dump for the same document, without building it.
class EnvelopeTextWriter {
public:
    EnvelopeTextWriter() {
        m_out.reserve(320);
        m_out.append('{');
    }
    void string(const char* key, const QString& value) {
        member(key);
        appendString(value);
    }
    void integer(const char* key, qint64 value) {
        member(key);
        m_out.append(QByteArray::number(value));
    }
    void json(const char* key, const Json& value) {
        member(key);
        m_out.append(dumpJson(value));
    }
    void open(const char* key) {
        member(key);
        m_out.append('{');
        m_firstInOpen.push_back(true);
    }
    void close() {
        m_out.append('}');
        m_firstInOpen.pop_back();
    }
    QByteArray take() {
        m_out.append('}');
        return std::move(m_out);
    }

private:
    void member(const char* key) {
        if (!std::exchange(m_firstInOpen.back(), char(false))) m_out.append(',');
        m_out.append('"').append(key).append("\":");
    }
    /// Quotes, backslashes and control characters escaped, everything else as UTF-8 (no ASCII
    /// escaping), as the JSON library writes strings.
    void appendString(const QString& text) {
        static constexpr char hex[] = "0123456789abcdef";
        const QByteArray utf8 = text.toUtf8();
        m_out.append('"');
        // Runs that need no escape (nearly every string) are copied whole.
        const char* run = utf8.constData();
        const char* const end = run + utf8.size();
        for (const char* p = run; p != end; ++p) {
            const auto byte = static_cast<unsigned char>(*p);
            if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
            m_out.append(run, p - run);
            run = p + 1;
            switch (*p) {
            case '"': m_out.append("\\\""); break;
            case '\\': m_out.append("\\\\"); break;
            case '\b': m_out.append("\\b"); break;
            case '\f': m_out.append("\\f"); break;
            case '\n': m_out.append("\\n"); break;
            case '\r': m_out.append("\\r"); break;
            case '\t': m_out.append("\\t"); break;
            default: {
                const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
                m_out.append(escaped, sizeof escaped);
            }
            }
        }
        m_out.append(run, end - run);
        m_out.append('"');
    }

    QByteArray m_out;
    std::vector<char> m_firstInOpen{true};
};

template <typename Out>
void writeSenderFields(const Sender& sender, Out& out) {
    if (sender.id) out.string("id", *sender.id);
    if (sender.type) out.string("type", *sender.type);
    if (sender.nickName) out.string("nick_name", *sender.nickName);
}

template <typename Out>
void writeChatRefFields(const ChatRef& to, Out& out) {
    out.string("id", to.id);
    out.string("type", to.type);
}

/// A batch read by the fast reader: its items go back into the payload, after "batch_id", where
/// the service writes them.
template <typename Out>
void writeBatchPayload(const Envelope& env, Out& out) {
    Json items = Json::array();
    for (const Envelope& item : *env.offlineItems) items.push_back(item.toJson());
    out.open("payload");
    bool itemsWritten = false;
    if (env.payload.isObject()) {
        for (auto it = env.payload->begin(); it != env.payload->end(); ++it) {
            out.json(it.key().c_str(), it.value());
            if (it.key() == "batch_id") {
                out.json("items", items);
                itemsWritten = true;
            }
        }
    }
    if (!itemsWritten) out.json("items", items);
    out.close();
}

/// Every field in wire order; `writePayload(out)` writes the "payload" member.
template <typename Out, typename WritePayload>
void writeEnvelopeFields(const Envelope& env, Out& out, WritePayload writePayload) {
    out.string("version", env.version);
    out.string("event", env.event);
    if (env.traceId) out.string("trace_id", *env.traceId);
    out.integer("emitted_at", env.emittedAt);
    if (env.chatId) out.string("chat_id", *env.chatId);
    if (env.chatType) out.string("chat_type", *env.chatType);
    if (env.originDeviceId) out.string("origin_device_id", *env.originDeviceId);
    if (env.targetDeviceId) out.string("target_device_id", *env.targetDeviceId);
    if (env.seq) out.integer("seq", *env.seq);
    if (env.dseq) out.integer("dseq", *env.dseq);
    if (env.to) {
        out.open("to");
        writeChatRefFields(*env.to, out);
        out.close();
    }
    if (env.sender) {
        out.open("sender");
        writeSenderFields(*env.sender, out);
        out.close();
    }
    writePayload(out);
    if (env.ciphertextFragments && !env.ciphertextFragments->isEmpty()) {
        Json list = Json::array();
        for (const auto& fragment : *env.ciphertextFragments) list.push_back(fragment.toJson());
        out.json("ciphertext_fragments", list);
    }
}

template <typename Out>
void writeEnvelopeFields(const Envelope& env, Out& out) {
    writeEnvelopeFields(env, out, [&env](Out& writer) {
        static const Json emptyObject = Json::object();
        if (env.offlineItems) {
            writeBatchPayload(env, writer);
        } else {
            writer.json("payload", env.payload.isObject() ? *env.payload : emptyObject);
        }
    });
}

template <typename Fields>
Json envelopeJson(Fields fields) {
    EnvelopeJsonWriter out;
    fields(out);
    return out.take();
}

}  // namespace

Sender Sender::fromJson(const Json& json) {
    requireObject(json, "sender");
    Sender sender;
    sender.id = optString(json, "id", "sender");
    sender.type = optString(json, "type", "sender");
    auto nick = sanitizeDisplayNameOrNull(optString(json, "nick_name", "sender"));
    if (nick && !nick->isEmpty()) sender.nickName = std::move(nick);
    return sender;
}

Json Sender::toJson() const { return envelopeJson([this](auto& out) { writeSenderFields(*this, out); }); }

ChatRef ChatRef::fromJson(const Json& json) {
    requireObject(json, "to");
    return ChatRef{requireString(json, "id", "to"), requireString(json, "type", "to")};
}

Json ChatRef::toJson() const { return envelopeJson([this](auto& out) { writeChatRefFields(*this, out); }); }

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
    block.senderSigningKey = optString(json, "sender_signing_key", "x3dh");
    block.senderSigningProof = optString(json, "sender_signing_proof", "x3dh");
    return block;
}

Json X3DHBlock::toJson() const {
    Json json{{"sender_identity_key", senderIdentityKey},
              {"sender_ephemeral_key", senderEphemeralKey},
              {"used_spk_id", usedSpkId}};
    if (usedOpkId) json["used_opk_id"] = *usedOpkId;
    if (senderSigningKey) json["sender_signing_key"] = *senderSigningKey;
    if (senderSigningProof) json["sender_signing_proof"] = *senderSigningProof;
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

Json Envelope::toJson() const { return envelopeJson([this](auto& out) { writeEnvelopeFields(*this, out); }); }

QByteArray Envelope::encode() const {
    EnvelopeTextWriter out;
    writeEnvelopeFields(*this, out);
    return out.take();
}

QByteArray encodeDeliveryReceipt(const Envelope& receipt, const QString& messageId, qint64 deliveredAt) {
    EnvelopeTextWriter out;
    writeEnvelopeFields(receipt, out, [&](EnvelopeTextWriter& writer) {
        writer.open("payload");
        writer.string("message_id", messageId);
        writer.integer("delivered_at", deliveredAt);
        writer.close();
    });
    return out.take();
}

namespace {

/// Reads the frame's top level straight from its text, for the common shape only: an object whose
/// keys are all known, each at most once, with strings of printable ASCII without escapes,
/// integers of at most 15 digits and no null; "to" and "sender" flat objects of such strings;
/// "ciphertext_fragments" a list of fragment objects of such values; the payload an object, parsed
/// on its own. An "offline.batch" frame (its "event" ahead of its payload) has its items read the
/// same way, each one such an object. Anything else gives up, and the full decoder reads the
/// frame (and gives its verdict or error).
class PlainEnvelopeReader {
public:
    explicit PlainEnvelopeReader(QByteArrayView text) : m_p(text.data()), m_end(text.data() + text.size()) {}

    std::optional<Envelope> read() {
        Envelope env;
        if (!envelope(env, Level::frame)) return std::nullopt;
        skipSpace();
        if (m_p != m_end) return std::nullopt;
        return env;
    }

private:
    /// How deep an envelope sits in the frame: its payload's nesting counts from there, against
    /// the parser's limit for the whole frame.
    enum class Level {
        frame = 1,
        /// The frame, its payload, the "items" list, the item.
        batchItem = 4,
    };

    bool envelope(Envelope& env, Level level) {
        unsigned seen = 0;
        if (!take('{')) return false;
        if (peek() == '}') return false;
        do {
            std::string_view key;
            if (!rawString(key) || !take(':')) return false;
            const int slot = topLevelSlot(key);
            if (slot < 0 || (seen & (1u << slot))) return false;
            seen |= 1u << slot;
            bool ok = true;
            switch (slot) {
            case 0: ok = string(env.version); break;
            case 1: ok = string(env.event); break;
            case 2: ok = optString(env.traceId); break;
            case 3: ok = integer(env.emittedAt); break;
            case 4: ok = optString(env.chatId); break;
            case 5: ok = optString(env.chatType); break;
            case 6: ok = optString(env.originDeviceId); break;
            case 7: ok = optString(env.targetDeviceId); break;
            case 8: ok = optInteger(env.seq); break;
            case 9: ok = optInteger(env.dseq); break;
            case 10: ok = chatRef(env.to); break;
            case 11: ok = sender(env.sender); break;
            case 12:
                // Batches inside a batch are not unpacked: the full decoder keeps an item's payload
                // as it is, too.
                ok = level == Level::frame && env.event == QLatin1String("offline.batch")
                         ? batchPayload(env)
                         : payload(env.payload, int(level));
                break;
            case 13: ok = fragments(env.ciphertextFragments); break;
            }
            if (!ok) return false;
        } while (take(','));
        if (!take('}')) return false;
        // "event" and "emitted_at" are required: the full decoder names the missing one.
        constexpr unsigned required = (1u << 1) | (1u << 3);
        return (seen & required) == required;
    }

    /// An "offline.batch" payload in the shape the service writes it:
    /// {"batch_id": integer, "items": [envelope, ...], "remaining": integer}, in this order.
    bool batchPayload(Envelope& env) {
        qint64 batchId = 0;
        qint64 remaining = 0;
        QList<Envelope> items;
        if (!take('{') || !key("batch_id") || !integer(batchId) || !take(',') || !key("items") || !take('['))
            return false;
        if (!take(']')) {
            do {
                if (!envelope(items.emplace_back(), Level::batchItem)) return false;
            } while (take(','));
            if (!take(']')) return false;
        }
        if (!take(',') || !key("remaining") || !integer(remaining) || !take('}')) return false;
        Json rest = Json::object();
        rest["batch_id"] = batchId;
        rest["remaining"] = remaining;
        env.payload = JsonValue(std::move(rest));
        env.offlineItems = std::move(items);
        return true;
    }

    bool key(std::string_view expected) {
        std::string_view text;
        return rawString(text) && text == expected && take(':');
    }

    static int topLevelSlot(std::string_view key) {
        static constexpr std::string_view keys[] = {"version",  "event",      "trace_id", "emitted_at",       "chat_id",
                                                    "chat_type", "origin_device_id", "target_device_id", "seq", "dseq",
                                                    "to",       "sender",     "payload", "ciphertext_fragments"};
        for (int i = 0; i < int(std::size(keys)); ++i) {
            if (keys[i] == key) return i;
        }
        return -1;
    }

    void skipSpace() {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    char peek() {
        skipSpace();
        return m_p == m_end ? '\0' : *m_p;
    }
    bool take(char c) {
        if (peek() != c) return false;
        ++m_p;
        return true;
    }

    bool rawString(std::string_view& out) {
        if (!take('"')) return false;
        const char* start = m_p;
        while (m_p != m_end && *m_p != '"') {
            const auto byte = static_cast<unsigned char>(*m_p);
            if (byte < 0x20 || byte > 0x7e || byte == '\\') return false;
            ++m_p;
        }
        if (m_p == m_end) return false;
        out = std::string_view(start, std::size_t(m_p - start));
        ++m_p;
        return true;
    }
    bool string(QString& out) {
        std::string_view text;
        if (!rawString(text)) return false;
        out = QString::fromLatin1(text.data(), qsizetype(text.size()));
        return true;
    }
    bool optString(std::optional<QString>& out) {
        out.emplace();
        return string(*out);
    }

    bool integer(qint64& out) {
        skipSpace();
        const bool negative = m_p != m_end && *m_p == '-';
        if (negative) ++m_p;
        const char* digits = m_p;
        qint64 value = 0;
        // Gives up at the sixteenth digit, before it is multiplied in: a longer run of digits would
        // overflow the value, and it is the full decoder's to read anyway.
        constexpr std::ptrdiff_t maxDigits = 15;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9') {
            if (m_p - digits == maxDigits) return false;
            value = value * 10 + (*m_p++ - '0');
        }
        const auto count = m_p - digits;
        if (count == 0 || (count > 1 && *digits == '0')) return false;
        // A fraction or an exponent is the full decoder's to read.
        if (m_p != m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E')) return false;
        out = negative ? -value : value;
        return true;
    }
    bool optInteger(std::optional<qint64>& out) {
        out.emplace();
        return integer(*out);
    }

    /// An object of known members, each at most once: `member` reads the value of each key and
    /// gives its slot (below 32), or -1 to give up. The slots in `required` must all be read: an
    /// object missing one is the full decoder's to refuse.
    template <typename Member>
    bool flatObject(Member member, unsigned required = 0) {
        if (!take('{')) return false;
        if (take('}')) return required == 0;
        unsigned seen = 0;
        do {
            std::string_view key;
            if (!rawString(key) || !take(':')) return false;
            const int slot = member(key);
            if (slot < 0 || (seen & (1u << slot))) return false;
            seen |= 1u << slot;
        } while (take(','));
        return take('}') && (seen & required) == required;
    }

    bool chatRef(std::optional<ChatRef>& out) {
        ChatRef ref;
        const bool read = flatObject(
            [&](std::string_view key) -> int {
                if (key == "id") return string(ref.id) ? 0 : -1;
                if (key == "type") return string(ref.type) ? 1 : -1;
                return -1;
            },
            0b11);
        if (!read) return false;
        out = std::move(ref);
        return true;
    }

    bool sender(std::optional<Sender>& out) {
        Sender sender;
        std::optional<QString> nick;
        const bool read = flatObject([&](std::string_view key) -> int {
            if (key == "id") return optString(sender.id) ? 0 : -1;
            if (key == "type") return optString(sender.type) ? 1 : -1;
            if (key == "nick_name") return optString(nick) ? 2 : -1;
            return -1;
        });
        if (!read) return false;
        nick = sanitizeDisplayNameOrNull(nick);
        if (nick && !nick->isEmpty()) sender.nickName = std::move(nick);
        out = std::move(sender);
        return true;
    }

    /// The fragments of a sealed frame. A fragment missing a required member, or holding a member
    /// the full decoder would read differently (a null, a non-list), is the full decoder's to judge.
    bool fragments(std::optional<QList<CiphertextFragmentWire>>& out) {
        if (!take('[')) return false;
        QList<CiphertextFragmentWire> list;
        if (!take(']')) {
            do {
                if (!fragment(list.emplace_back())) return false;
            } while (take(','));
            if (!take(']')) return false;
        }
        out = std::move(list);
        return true;
    }

    bool fragment(CiphertextFragmentWire& out) {
        // "x3dh" is the one member a fragment may leave out.
        return flatObject(
            [&](std::string_view key) -> int {
                if (key == "device_id") return string(out.deviceId) ? 0 : -1;
                if (key == "type") return string(out.type) ? 1 : -1;
                if (key == "ratchet") return ratchetHeader(out.ratchet) ? 2 : -1;
                if (key == "ciphertext") return string(out.ciphertext) ? 3 : -1;
                if (key == "x3dh") return x3dhBlock(out.x3dh) ? 4 : -1;
                return -1;
            },
            0b1111);
    }

    bool ratchetHeader(RatchetHeaderWire& out) {
        return flatObject(
            [&](std::string_view key) -> int {
                if (key == "dh") return string(out.dh) ? 0 : -1;
                if (key == "pn") return integer(out.pn) ? 1 : -1;
                if (key == "n") return integer(out.n) ? 2 : -1;
                return -1;
            },
            0b111);
    }

    bool x3dhBlock(std::optional<X3DHBlock>& out) {
        X3DHBlock block;
        // "used_opk_id" is left out when no one-time prekey was used.
        const bool read = flatObject(
            [&](std::string_view key) -> int {
                if (key == "sender_identity_key") return string(block.senderIdentityKey) ? 0 : -1;
                if (key == "sender_ephemeral_key") return string(block.senderEphemeralKey) ? 1 : -1;
                if (key == "used_spk_id") return integer(block.usedSpkId) ? 2 : -1;
                if (key == "used_opk_id") return optInteger(block.usedOpkId) ? 3 : -1;
                if (key == "sender_signing_key") return optString(block.senderSigningKey) ? 4 : -1;
                if (key == "sender_signing_proof") return optString(block.senderSigningProof) ? 5 : -1;
                return -1;
            },
            0b111);
        if (!read) return false;
        out = std::move(block);
        return true;
    }

    /// The payload's extent is found by its brackets outside strings, then the JSON parser reads
    /// exactly that text: it refuses what is not one valid object. `enclosing` levels of the frame
    /// hold it.
    bool payload(JsonValue& out, int enclosing) {
        if (peek() != '{') return false;
        const char* start = m_p;
        int depth = 0, deepest = 0;
        bool inString = false;
        for (; m_p != m_end; ++m_p) {
            const char c = *m_p;
            if (inString) {
                if (c == '\\') {
                    if (++m_p == m_end) return false;
                } else if (c == '"') {
                    inString = false;
                }
                continue;
            }
            if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                deepest = std::max(deepest, ++depth);
            } else if (c == '}' || c == ']') {
                if (--depth == 0) break;
            }
        }
        // The whole frame must stay within the parser's limit.
        if (m_p == m_end || deepest + enclosing > kJsonMaxDepth) return false;
        ++m_p;
        std::optional<Json> parsed = parseJsonObject(QByteArrayView(start, m_p - start));
        if (!parsed) return false;
        out = JsonValue(std::move(*parsed));
        return true;
    }

    const char* m_p;
    const char* m_end;
};

}  // namespace

std::optional<Envelope> Envelope::decodePlain(QByteArrayView text) { return PlainEnvelopeReader(text).read(); }

Envelope Envelope::decode(QByteArrayView text) {
    if (std::optional<Envelope> plain = decodePlain(text)) return std::move(*plain);
    QString error;
    std::optional<Json> json = parseJsonObject(text, &error);
    if (!json) throw FormatException(QStringLiteral("envelope: ") + error);
    return fromJson(std::move(*json));
}

bool operator==(const Envelope&, const Envelope&) = default;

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
