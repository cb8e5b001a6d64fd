// "message.reaction" {"target_message_id", "emoji", "removed"}: one member's reaction to a message,
// relayed to every member with "reactor_user_id" set from the connection, never from the frame;
// in a direct chat, not to a member who blocked the reactor.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

namespace ostrel::service {

namespace {

// Long enough for any emoji sequence, with skin tones and joiners.
constexpr qsizetype kMaxEmojiLength = 64;

}  // namespace

void registerReactionRelay(Service& service, std::shared_ptr<ChatEventRelay> relay) {
    service.realtime().setEventHandler(
        QStringLiteral("message.reaction"), [&service, relay](RealtimeSession& session, const Envelope& frame) {
            const Json& payload = frame.payload.get();
            const QString target = jsonString(payload, "target_message_id");
            const QString emoji = jsonString(payload, "emoji");
            const bool removed = jsonBool(payload, "removed");
            if (!isWireId(target) || emoji.size() > kMaxEmojiLength || (!removed && emoji.isEmpty()))
                return relay->refuse(session, frame, "invalid_payload",
                                     QStringLiteral("a reaction needs a target message id and an emoji"));
            const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
            if (!chat) return;
            relay->relay(session, *chat, frame,
                         Json{{"target_message_id", target},
                              {"emoji", emoji},
                              {"removed", removed},
                              {"reactor_user_id", session.userId()}},
                         service.realtime().withoutBlockers(*chat, session.userId(), chat->memberIds));
        });
}

}  // namespace ostrel::service
