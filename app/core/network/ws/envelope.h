#pragma once

#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

/// The author of a frame.
struct Sender {
    std::optional<QString> id;
    std::optional<QString> type;
    /// Cleaned on receipt; an empty or unusable name reads as absent.
    std::optional<QString> nickName;

    static Sender fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const Sender&, const Sender&) = default;
};

/// The addressee of a frame.
struct ChatRef {
    QString id;
    QString type;

    static ChatRef fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const ChatRef&, const ChatRef&) = default;
};

/// The ratchet header of one encrypted copy: "pn" and "n" must be JSON integers.
struct RatchetHeaderWire {
    QString dh;
    qint64 pn = 0;
    qint64 n = 0;

    static RatchetHeaderWire fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const RatchetHeaderWire&, const RatchetHeaderWire&) = default;
};

/// The key agreement block of a session-opening ("prekey") copy.
struct X3DHBlock {
    QString senderIdentityKey;
    QString senderEphemeralKey;
    qint64 usedSpkId = 0;
    /// Absent when no one-time prekey was consumed.
    std::optional<qint64> usedOpkId;
    /// The sender's Ed25519 identity key, and the proof that the holder of its X25519 identity
    /// key attached it; absent from senders that do not send them.
    std::optional<QString> senderSigningKey;
    std::optional<QString> senderSigningProof;

    static X3DHBlock fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const X3DHBlock&, const X3DHBlock&) = default;
};

/// One encrypted copy of the payload for one recipient device.
struct CiphertextFragmentWire {
    QString deviceId;
    /// "prekey" for a frame that opens a session, "msg" otherwise.
    QString type;
    std::optional<X3DHBlock> x3dh;
    RatchetHeaderWire ratchet;
    QString ciphertext;

    static CiphertextFragmentWire fromJson(const Json& json);
    Json toJson() const;
    friend bool operator==(const CiphertextFragmentWire&, const CiphertextFragmentWire&) = default;
};

/// One frame of the realtime connection, in either direction. Reading is strict: a missing or
/// wrongly typed required value, or an optional value of the wrong JSON type, throws
/// FormatException; nothing is repaired or guessed. Writing uses a fixed key order.
struct Envelope {
    QString version = QStringLiteral("2");
    QString event;
    std::optional<QString> traceId;
    /// Milliseconds since the Unix epoch.
    qint64 emittedAt = 0;
    std::optional<QString> chatId;
    std::optional<QString> chatType;
    std::optional<QString> originDeviceId;
    std::optional<QString> targetDeviceId;
    std::optional<qint64> seq;
    std::optional<qint64> dseq;
    /// The "ack_epoch" of the connection the frame arrived on; set by the connection client only,
    /// never read from or written to the wire.
    std::optional<QString> connectionEpoch;
    std::optional<ChatRef> to;
    std::optional<Sender> sender;
    /// Always a JSON object, possibly empty.
    JsonValue payload = JsonValue::object();
    /// Absent when the key was absent; empty when it held an empty list or any non-list value.
    std::optional<QList<CiphertextFragmentWire>> ciphertextFragments;
    /// The items of an "offline.batch" frame that decodePlain read straight from the text, each
    /// already an envelope; the payload then holds the batch's other members and no "items".
    /// Absent for any other frame, and for a batch the full decoder read (its items stay in the
    /// payload). Copies share the list until one of them changes it, so the batch's handler can
    /// move the items out of the only copy left.
    std::optional<QList<Envelope>> offlineItems;

    static Envelope fromJson(const Json& json);
    /// Takes the payload over instead of copying it.
    static Envelope fromJson(Json&& json);
    Json toJson() const;
    /// The frame's text: what dumpJson(toJson()) gives, written straight from the fields (the
    /// client sends a receipt per message it receives).
    QByteArray encode() const;

    /// Parses one frame's text. Text that is not a JSON object (nesting deeper than
    /// kJsonMaxDepth included), or an object that is not a valid envelope, throws FormatException.
    static Envelope decode(QByteArrayView text);
    /// decode's fast path for the common frame (known keys once each, plain ASCII strings without
    /// escapes, integers, the payload an object): what decode would give, or nullopt for any
    /// other text, which decode then reads with the full JSON parser. An "offline.batch" frame
    /// whose payload is {"batch_id", "items", "remaining"} (integers, and items each of that
    /// common shape) comes with its items in `offlineItems`; a batch with any other item or shape
    /// gives nullopt, so the full decoder and the batch's handler judge it item by item.
    static std::optional<Envelope> decodePlain(QByteArrayView text);

    /// A copy with the payload replaced (a JSON object; anything else throws FormatException).
    Envelope copyWith(Json payload) const;
    Envelope withConnectionEpoch(const std::optional<QString>& epoch) const;

    /// Defaulted in the source: a comparison defaulted here would make GCC 12 check QList<Envelope>'s
    /// comparison (for `offlineItems`) while Envelope is still incomplete, in every metatype of it.
    friend bool operator==(const Envelope&, const Envelope&);

private:
    /// Every field but the payload.
    static Envelope readFields(const Json& json);
};

/// The text of a delivery receipt: what `receipt.encode()` gives once its payload is
/// {"message_id": messageId, "delivered_at": deliveredAt}, written without a JSON document (a
/// receipt goes out for every message received).
QByteArray encodeDeliveryReceipt(const Envelope& receipt, const QString& messageId, qint64 deliveredAt);

}  // namespace ostrel
