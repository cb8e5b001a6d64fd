#pragma once

#include "app/core/models/json_value.h"
#include "app/core/models/reply_ref.h"
#include "app/core/models/streaming_state.h"
#include "app/core/network/ws/fragment/fragment.h"
#include "app/framework/json/json_fwd.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

enum class MessageMode { normal, thinking };

QString toWire(MessageMode mode);
/// "thinking" reads as thinking, anything else as normal.
MessageMode messageModeFromWire(const QString& wire);

/// The payload of a "message.send" envelope, the one form every sender puts on the wire:
/// {"message_id" (only when given), "message_mode", "message": {"body": {"fragments"},
/// "context": {"mentions", "reply"}}}. `reply` is null for a message that answers none.
Json messageSendPayload(const std::optional<QString>& messageId, MessageMode mode, Json fragments, Json mentions,
                        Json reply);

/// Delivery status as the local user sees it; never sent or stored.
enum class LocalStatus { sending, sent, delivered, failed, streaming };

/// Whether `status` has come at least as far as `other` (sending < sent < delivered). False
/// whenever either side is failed or streaming, so a late "sent" never downgrades "delivered".
bool isAtLeast(LocalStatus status, LocalStatus other);

/// Why a send failed; kept by the timeline per failed message, not by the message itself.
enum class FailedSendReason { uploadFailed, notDelivered };

/// One chat message. Replaced through copyWith, never changed.
struct Message {
    /// The service's message id; empty for a draft until acknowledged.
    QString id;
    /// The sender's own id of one send (UUID v4); absent on messages of others.
    std::optional<QString> clientMsgId;
    /// The id proposed to the service in the uplink payload; only drafts carry one. Never stored.
    std::optional<QString> outboundMessageId;
    QString chatId;
    QString senderId;
    std::optional<QString> senderDisplayName;
    QList<Fragment> fragments;
    QList<MentionFragment> mentions;
    std::optional<ReplyRef> replyTo;
    MessageMode mode = MessageMode::normal;
    StreamingState streaming;
    /// Milliseconds since the Unix epoch.
    qint64 emittedAt = 0;
    LocalStatus localStatus = LocalStatus::sent;
    /// A JSON object of extra facts ("kind", "e2ee_encrypted", "from_history_sync",
    /// "archived_media").
    std::optional<JsonValue> metadata;

    /// A new outgoing message: empty id, a fresh "msg-" id proposed for the uplink (its time part
    /// is `emittedAt`), mode normal, static streaming, status sending.
    static Message draft(QString chatId, QString senderId, QString clientMsgId, qint64 emittedAt,
                         QList<Fragment> fragments, QList<MentionFragment> mentions = {},
                         std::optional<ReplyRef> replyTo = std::nullopt);

    struct Changes {
        std::optional<QList<Fragment>> fragments;
        std::optional<QString> id;
        std::optional<LocalStatus> localStatus;
        /// Set to std::optional<JsonValue>{} to clear the metadata.
        std::optional<std::optional<JsonValue>> metadata;
        std::optional<StreamingState> streaming;
    };
    Message copyWith(const Changes& changes) const;

    /// The payload of a "message.send" envelope, announcing `mode` (a resend passes the failed
    /// message's own mode).
    Json toUplinkPayload(MessageMode mode) const;

    /// The metadata "kind" when it is a string.
    std::optional<QString> metaKind() const;
    /// Only the JSON value true counts, not the string "true".
    bool isE2eeEncrypted() const;
    bool isFromHistorySync() const;

    friend bool operator==(const Message&, const Message&) = default;
};

}  // namespace ostrel
