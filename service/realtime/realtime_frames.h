#pragma once

#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json_fwd.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <string_view>

namespace ostrel::service {

struct ChatInfo;

/// A frame the service speaks itself: version "2", `event`, `traceId` when given, `now` as
/// "emitted_at", the chat's id and type when given, and `payload`.
Json serviceFrame(const QString& event, qint64 now, const Json& payload,
                  const std::optional<QString>& traceId = std::nullopt, const ChatInfo* chat = nullptr);

/// `frame` with its delivery number `key` ("seq" or "dseq") set to `value`, written where the
/// envelope's key order puts it (after "target_device_id", before "to"). Any other delivery
/// number the frame carried is dropped: a frame only ever carries the one of its connection.
Json withDeliveryNumber(const Json& frame, std::string_view key, qint64 value);

/// withDeliveryNumber for a frame as stored (its compact JSON text), giving the compact text that
/// withDeliveryNumber and dumpJson would give, without building the document: a replay sends
/// thousands of them. nullopt when the text is not a JSON object, already carries a delivery
/// number or has a top-level key written with escapes (the caller then parses it).
std::optional<QByteArray> withDeliveryNumberText(const QByteArray& frame, std::string_view key, qint64 value);

/// Where withDeliveryNumberText writes the delivery number into `frame`: the offset of the first
/// top-level key that comes after it, or of the closing brace when none does. nullopt exactly when
/// withDeliveryNumberText gives nullopt. Found once as a frame is queued, so a replay need not
/// read the frame again.
std::optional<qsizetype> deliveryNumberPlace(QByteArrayView frame);

/// Appends to `out` what withDeliveryNumberText gives for `frame`, the number written at `place`
/// (as deliveryNumberPlace found it), and returns the size appended. -1 (nothing appended) when
/// `place` cannot be such a place in `frame`.
qsizetype appendWithDeliveryNumber(QByteArray& out, QByteArrayView frame, qsizetype place, std::string_view key,
                                   qint64 value);

/// The "offline.batch" frame as serviceFrame would give it, with `items` (each an envelope's compact
/// JSON text, as withDeliveryNumberText gives it) written into it as they are.
QByteArray offlineBatchText(qint64 batchId, const QList<QByteArray>& items, qint64 remaining, qint64 now);

/// Who relays a chat message: the authenticated connection, never the frame's own claims.
struct RelayAuthor {
    QString userId;
    QString deviceId;
    Sender sender;
};

/// The frame of `uplink` as one device of `chat` receives it: the chat's id and type, the author's
/// sender and device, the target device and the service's time, with `payload`.
Envelope chatRelayEnvelope(const Envelope& uplink, const ChatInfo& chat, const RelayAuthor& author,
                           const QString& targetDeviceId, JsonValue payload, qint64 now);

/// The copy of the chat message `uplink` that the device `recipientDeviceId` of
/// `recipientUserId` receives: stamped with the author's user and device, the chat's type, the
/// service's time and the final `messageId`; carrying only the ciphertext fragment addressed to
/// that device (an empty list when the frame was encrypted but not for it); and, for another
/// user than the author, without the client-side "metadata" and "_metadata" payload entries.
Json relayedCopy(const Envelope& uplink, const ChatInfo& chat, const QString& messageId, const RelayAuthor& author,
                 const QString& recipientUserId, const QString& recipientDeviceId, qint64 now);

}  // namespace ostrel::service
