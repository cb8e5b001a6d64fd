#pragma once

// Where the chat list sends its read marks: the user's realtime connection, behind a narrow
// interface so tests can watch the frames on fake time.
#include "app/core/network/ws/ws_notifier.h"

namespace ostrel {

class ChatListUplink {
public:
    virtual ~ChatListUplink() = default;
    virtual bool isConnected() const = 0;
    virtual UplinkOutcome send(const Envelope& envelope) = 0;
};

}  // namespace ostrel
