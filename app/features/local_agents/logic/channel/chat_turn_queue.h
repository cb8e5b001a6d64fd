#pragma once

// One serial lane of turns per chat: a chat's tasks run strictly in the order they were queued,
// different chats run at the same time, and a task that fails is logged and never holds up the
// ones behind it.
#include "app/framework/async/shared_completion.h"
#include "app/framework/async/alive.h"

#include <QHash>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ChatTurnQueue {
public:
    using Task = std::function<QCoro::Task<void>()>;

    ChatTurnQueue() = default;
    ~ChatTurnQueue();
    ChatTurnQueue(const ChatTurnQueue&) = delete;
    ChatTurnQueue& operator=(const ChatTurnQueue&) = delete;

    /// Queues `task` behind the chat's earlier ones and returns at once; the completion resolves
    /// when the task ended, whether it succeeded, failed or never ran (disposed).
    SharedCompletion<void> enqueue(const QString& chatId, Task task);
    /// Tasks queued in the chat and not started yet (0 when none).
    int queuedCount(const QString& chatId) const;
    /// Forgets the chat: later tasks start a new lane; what is queued in the old one still runs.
    void evict(const QString& chatId);
    /// Nothing starts any more; the completions of tasks not started resolve.
    void dispose();

private:
    struct Item {
        Task task;
        SharedCompletion<void> done;
    };
    struct Lane {
        std::deque<Item> items;
        bool running = false;
    };
    QCoro::Task<void> drain(QString chatId, std::shared_ptr<Lane> lane);

    QHash<QString, std::shared_ptr<Lane>> m_lanes;
    bool m_disposed = false;
    AliveFlag m_alive;
};

}  // namespace ostrel
