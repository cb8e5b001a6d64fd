// "message.recall": only the author of a message may take it back, within the recall window after
// the service first saw the message, and no more often than the per-user rate allows. The recall
// is queued for every device of every member (the client records it, and a device that was
// offline must still purge the message), never for the sending device, which gets "message.ack"
// instead.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/http/wire_id.h"
#include "service/realtime/delivery_queue.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"
#include "service/store/service_store.h"

#include <QHash>
#include <QList>
#include <memory>

namespace ostrel::service {

void registerRecallRelay(Service& service, std::shared_ptr<ChatEventRelay> relay,
                         std::shared_ptr<DeliveryQueue> devices) {
    // Times of each user's recent recalls that took effect, oldest first.
    auto recentRecalls = std::make_shared<QHash<QString, QList<qint64>>>();
    service.realtime().setEventHandler(
        QStringLiteral("message.recall"),
        [&service, relay, devices, recentRecalls](RealtimeSession& session, const Envelope& frame) {
            const QString target = jsonString(frame.payload.get(), "target_message_id");
            if (!isWireId(target))
                return relay->refuse(session, frame, "invalid_payload", QStringLiteral("target_message_id is required"));
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            const QList<QVariantMap> owner = service.store().query(
                QStringLiteral("SELECT chat_id, sender_id, created_at FROM ws_message_ids WHERE message_id = ?"), {target});
            if (owner.isEmpty() || owner.first().value(QStringLiteral("chat_id")).toString() != chat->id ||
                owner.first().value(QStringLiteral("sender_id")).toString() != session.userId())
                return relay->refuse(session, frame, "not_allowed", QStringLiteral("only the author may recall a message"));
            const qint64 now = service.clock().nowMs();
            const qint64 sentAt = owner.first().value(QStringLiteral("created_at")).toLongLong();
            if (now - sentAt > service.settings().recallWindow.count())
                return relay->refuse(session, frame, "recall_window_expired", QStringLiteral("the message is too old to recall"));
            QList<qint64>& recent = (*recentRecalls)[session.userId()];
            while (!recent.isEmpty() && recent.first() <= now - 60'000) recent.removeFirst();
            if (recent.size() >= service.settings().recallsPerMinute)
                return relay->refuse(session, frame, "recall_rate_limited", QStringLiteral("too many recalls; try again later"));
            recent.push_back(now);
            for (const QString& userId : chat->memberIds) {
                for (const QString& deviceId : devices->devicesOf(userId)) {
                    if (userId == session.userId() && deviceId == session.deviceId()) continue;
                    Envelope copy;
                    copy.event = frame.event;
                    copy.traceId = frame.traceId;
                    copy.emittedAt = now;
                    copy.chatId = chat->id;
                    copy.chatType = chat->type;
                    copy.originDeviceId = session.deviceId();
                    copy.targetDeviceId = deviceId;
                    copy.to = ChatRef{chat->id, chat->type};
                    copy.sender = session.author().sender;
                    copy.payload = JsonValue(Json{{"target_message_id", target}});
                    service.realtime().enqueue(userId, deviceId, {copy});
                }
            }
            Envelope ack;
            ack.event = QStringLiteral("message.ack");
            ack.traceId = frame.traceId;
            ack.emittedAt = now;
            ack.chatId = chat->id;
            ack.chatType = chat->type;
            ack.payload = JsonValue(Json{{"message_id", target}});
            session.send(ack.toJson());
        });
}

}  // namespace ostrel::service
