// "message.read" {"last_read_emitted_at"}: the user read a chat up to that time on one device; the
// user's other devices clear their unread marks from it. Nobody else learns it.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

namespace ostrel::service {

void registerReadRelay(Service& service, std::shared_ptr<ChatEventRelay> relay) {
    service.realtime().setEventHandler(
        QStringLiteral("message.read"), [relay](RealtimeSession& session, const Envelope& frame) {
            const std::optional<qint64> readAt = jsonInt(frame.payload.get(), "last_read_emitted_at");
            if (!readAt || *readAt < 0)
                return relay->refuse(session, frame, "invalid_payload",
                                     QStringLiteral("last_read_emitted_at must be a time in milliseconds"));
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            relay->relay(session, *chat, frame, Json{{"last_read_emitted_at", *readAt}}, {session.userId()});
        });
}

}  // namespace ostrel::service
