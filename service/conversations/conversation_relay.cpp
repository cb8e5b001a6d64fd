/*
 * Passes live chat events from one connection on to other online devices. An event handler first
 * calls memberChat to turn the frame into a chat the sender belongs to, then relay to send a
 * stamped copy to each online device of the users it picks; refuse answers the sender when
 * something is wrong. One relay object is shared by the three registered event families and refers
 * to the service, which must outlive it.
 */
#include "service/conversations/conversation_relay.h"

#include "app/framework/json/json.h"
#include "service/realtime/realtime_frames.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"


namespace ostrel::service {

ChatEventRelay::ChatEventRelay(Service& service)
    : m_service(service),
      m_chats(service.store(), service.clock()) {}

ChatEventRelay::~ChatEventRelay() = default;

std::optional<ChatInfo> ChatEventRelay::memberChat(RealtimeSession& session, const Envelope& frame) {
    const QString chatId = frame.chatId.value_or(QString());
    std::optional<ChatInfo> chat = chatId.isEmpty() ? std::nullopt : m_chats.find(chatId);
    if (chat && chat->memberIds.contains(session.userId())) return chat;
    // Someone outside the chat gets the same answer as for an unknown or missing id, so the reply
    // does not reveal that the chat exists.
    refuse(session, frame, "chat_not_found", QStringLiteral("no such chat"));
    return std::nullopt;
}

int ChatEventRelay::relay(RealtimeSession& session, const ChatInfo& chat, const Envelope& frame, const Json& payload,
                          const QStringList& userIds) {
    const qint64 now = m_service.clock().nowMs();
    int sent = 0;
    for (const QString& userId : userIds) {
        // Live only: the devices that are offline would get nothing, so the queue's device list
        // is not read.
        for (const QString& deviceId : m_service.realtime().onlineDevicesOf(userId)) {
            // Both ids must match for a skip, so the sender's other devices still get a copy.
            if (userId == session.userId() && deviceId == session.deviceId()) continue;
            const Envelope copy = chatRelayEnvelope(frame, chat, session.author(), deviceId, JsonValue(payload), now);
            // Counts only the copies the hub reports as delivered; a device that dropped off since
            // the list was read adds nothing.
            if (m_service.realtime().deliverLive(userId, deviceId, copy)) ++sent;
        }
    }
    return sent;
}

void ChatEventRelay::refuse(RealtimeSession& session, const Envelope& frame, const char* code, const QString& reason) {
    Envelope error;
    error.event = QStringLiteral("message.error");
    error.traceId = frame.traceId;
    error.emittedAt = m_service.clock().nowMs();
    error.chatId = frame.chatId;
    error.payload = JsonValue(Json{{"code", code}, {"reason", reason}});
    session.send(error.toJson());
}

void registerConversationRelays(Service& service) {
    auto relay = std::make_shared<ChatEventRelay>(service);
    registerReadRelay(service, relay);
    registerReactionRelay(service, relay);
    registerStreamingRelay(service, relay);
}

}  // namespace ostrel::service
