// "message.recall": only the author of a message may take it back. The recall is queued for every
// device of every member (the client records it, and a device that was offline must still purge
// the message), never for the sending device, which gets "message.ack" instead.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/realtime/delivery_queue.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"
#include "service/store/service_store.h"

namespace ostrel::service {

void registerRecallRelay(Service& service, std::shared_ptr<ChatEventRelay> relay,
                         std::shared_ptr<DeliveryQueue> devices) {
    service.realtime().setEventHandler(
        QStringLiteral("message.recall"), [&service, relay, devices](RealtimeSession& session, const Envelope& frame) {
            const QString target = jsonString(frame.payload.get(), "target_message_id");
            if (!isRelayableId(target))
                return relay->refuse(session, frame, "invalid_payload", QStringLiteral("target_message_id is required"));
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            const QList<QVariantMap> owner = service.store().query(
                QStringLiteral("SELECT chat_id, sender_id FROM ws_message_ids WHERE message_id = ?"), {target});
            if (owner.isEmpty() || owner.first().value(QStringLiteral("chat_id")).toString() != chat->id ||
                owner.first().value(QStringLiteral("sender_id")).toString() != session.userId())
                return relay->refuse(session, frame, "not_allowed", QStringLiteral("only the author may recall a message"));
            const qint64 now = service.clock().nowMs();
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
