// The streamed agent reply: "message.created" opens a bubble, "message.add" carries text deltas
// with a sequence number, "message.done" and "message.failed" close it. An agent account sends
// them on its own connection; every member's devices receive them. The final "message.reply" is
// an ordinary chat message, relayed (and queued) by the hub itself.
//
// The stream's message id is not claimed here: the final reply claims it, and a claim by the
// first frame would make the hub treat that reply as a replay and relay it no more.
#include "app/framework/json/json.h"
#include "service/conversations/conversation_relay.h"
#include "service/http/wire_id.h"
#include "service/realtime/realtime_hub.h"
#include "service/realtime/realtime_session.h"
#include "service/service.h"

namespace ostrel::service {

namespace {

const char* const kStreamingEvents[] = {"message.created", "message.add", "message.done", "message.failed"};

/// Entries that steer how a client labels a message; they never reach other users.
Json withoutMetadata(Json payload) {
    payload.erase("metadata");
    payload.erase("_metadata");
    if (auto message = payload.find("message"); message != payload.end() && message->is_object()) {
        message->erase("metadata");
        message->erase("_metadata");
    }
    return payload;
}

}  // namespace

void registerStreamingRelay(Service& service, std::shared_ptr<ChatEventRelay> relay) {
    for (const char* event : kStreamingEvents) {
        service.realtime().setEventHandler(
            QLatin1String(event), [relay](RealtimeSession& session, const Envelope& frame) {
                if (session.author().sender.type != QLatin1String("agent"))
                    return relay->refuse(session, frame, "not_allowed", QStringLiteral("only agents stream replies"));
                if (!isWireId(jsonString(frame.payload.get(), "message_id")))
                    return relay->refuse(session, frame, "invalid_payload",
                                         QStringLiteral("message_id must be 1-128 characters of [A-Za-z0-9._:-]"));
                const std::optional<ChatInfo> chat = relay->memberChat(session, frame);
                if (!chat) return;
                relay->relay(session, *chat, frame, withoutMetadata(frame.payload.get()), chat->memberIds);
            });
    }
}

}  // namespace ostrel::service
