// "typing.update" and "message.delivered": live-only relays (the client records neither). Nobody
// sees someone they blocked typing in their direct chat.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/http/wire_id.h"
#include "service/realtime/inbound_relays.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

namespace ostrel::service {

// The payload passed on is built anew from is_typing alone, so whatever else the sender put in the
// frame is not copied into it.
void registerTypingRelay(Service& service, std::shared_ptr<ChatEventRelay> relay) {
    service.realtime().setEventHandler(
        QStringLiteral("typing.update"), [&service, relay](RealtimeSession& session, const Envelope& frame) {
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            QStringList others = chat->memberIds;
            // The sender is taken out by user id, so the list names neither this device nor the
            // sender's other ones. chat is const, which is why the list is copied first.
            others.removeAll(session.userId());
            others = service.realtime().withoutBlockers(*chat, session.userId(), std::move(others));
            relay->relay(session, *chat, frame, Json{{"is_typing", jsonBool(frame.payload.get(), "is_typing")}}, others);
        });
}

void registerReceiptRelay(Service& service, std::shared_ptr<ChatEventRelay> relay) {
    service.realtime().setEventHandler(
        QStringLiteral("message.delivered"), [&service, relay](RealtimeSession& session, const Envelope& frame) {
            const QString messageId = jsonString(frame.payload.get(), "message_id");
            if (!isWireId(messageId))
                return relay->refuse(session, frame, "invalid_payload", QStringLiteral("message_id is required"));
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            // The frame's "to" names the person who wrote the message, not the chat. A frame
            // without it gives an empty id and is refused below. With members A and B, a receipt
            // from A passes with "to" B, but not with A or an outsider C.
            const QString author = frame.to ? frame.to->id : QString();
            if (author.isEmpty() || author == session.userId() || !chat->memberIds.contains(author))
                return relay->refuse(session, frame, "invalid_payload", QStringLiteral("to must name another member"));
            // The device's own delivery time is kept when it sends one; the service clock only
            // fills the gap.
            Json payload{{"message_id", messageId},
                         {"delivered_at", jsonIntOr(frame.payload.get(), "delivered_at", service.clock().nowMs())}};
            relay->relay(session, *chat, frame, payload, {author});
        });
}

}  // namespace ostrel::service
