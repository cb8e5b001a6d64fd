#pragma once

#include <qcoro/qcorotask.h>

namespace ostrel {

/// The chat-list operations the realtime connection starts. None is awaited by the connection.
class ChatListRealtimeSink {
public:
    virtual ~ChatListRealtimeSink() = default;
    /// Loads the list again from the service.
    virtual QCoro::Task<void> load() = 0;
    /// Sends again the read positions that may have been lost while the connection was down.
    virtual QCoro::Task<void> resyncReadsOnReconnect() = 0;
    /// The service finished replaying what this device missed.
    virtual void onReplayDone() = 0;
};

/// Does nothing: the sink while no chat list exists.
class NullChatListRealtimeSink final : public ChatListRealtimeSink {
public:
    QCoro::Task<void> load() override { co_return; }
    QCoro::Task<void> resyncReadsOnReconnect() override { co_return; }
    void onReplayDone() override {}
};

}  // namespace ostrel
