#pragma once

// Live relays of conversation events between connections of "/ws": "message.read" to the
// reader's other devices, "message.reaction" and the streamed agent reply events
// ("message.created", "message.add", "message.done", "message.failed") to every member's devices.
//
// The client records none of these events for acknowledgement, so they are sent live to the
// devices that are online, without a delivery number, and never queued: a queued, numbered frame
// the client does not record would hold back every acknowledgement after it. Each copy is stamped
// like a relayed chat message: the service's time, the chat's id and type, "origin_device_id" and
// "target_device_id", "to", and "sender" from the authenticated connection. A frame naming a chat
// the sender is not a member of is answered with "message.error" {"code": "chat_not_found"}; a
// malformed one with code "invalid_payload"; streaming events from an account that is not an
// agent with code "not_allowed".
#include "app/core/network/ws/envelope.h"
#include "app/framework/json/json_fwd.h"
#include "service/realtime/chat_directory.h"

#include <QStringList>
#include <optional>

namespace ostrel::service {

class RealtimeSession;
class Service;

class ChatEventRelay {
public:
    explicit ChatEventRelay(Service& service);
    ~ChatEventRelay();

    /// The chat the frame names, when the session's user is a member; otherwise answers the
    /// session with "message.error" chat_not_found and gives nothing.
    std::optional<ChatInfo> memberChat(RealtimeSession& session, const Envelope& frame);

    /// Sends `payload` as the frame's event to every online device of `userIds` except the
    /// session's own device. Returns how many copies went out.
    int relay(RealtimeSession& session, const ChatInfo& chat, const Envelope& frame, const Json& payload,
              const QStringList& userIds);

    /// Answers the session with "message.error" {code, reason}, echoing the frame's trace.
    void refuse(RealtimeSession& session, const Envelope& frame, const char* code, const QString& reason);

private:
    Service& m_service;
    ChatDirectory m_chats;
};

/// Registers the three relays on the service's realtime hub.
void registerConversationRelays(Service& service);

// One per event family, in service/realtime/relay_*.cpp.
void registerReadRelay(Service& service, std::shared_ptr<ChatEventRelay> relay);
void registerReactionRelay(Service& service, std::shared_ptr<ChatEventRelay> relay);
void registerStreamingRelay(Service& service, std::shared_ptr<ChatEventRelay> relay);

}  // namespace ostrel::service
