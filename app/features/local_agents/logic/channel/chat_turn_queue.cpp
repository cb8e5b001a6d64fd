/*
 * Runs the turns of one chat one after another while other chats proceed on their own. enqueue
 * puts a task into the chat's lane and starts drain if none is running there; drain takes tasks
 * from the front until the lane is empty. Lanes are held by shared pointer, so a running drain
 * keeps its lane after evict or dispose has taken it out of the map.
 */
#include "app/features/local_agents/logic/channel/chat_turn_queue.h"

#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

namespace {

const Logger chatTurnQueueLog(QStringLiteral("local_agent.queue"));

}  // namespace

ChatTurnQueue::~ChatTurnQueue() { dispose(); }

SharedCompletion<void> ChatTurnQueue::enqueue(const QString& chatId, Task task) {
    SharedCompletion<void> done;
    if (m_disposed) {
        done.resolve();
        return done;
    }
    std::shared_ptr<Lane>& lane = m_lanes[chatId];
    if (!lane) lane = std::make_shared<Lane>();
    lane->items.push_back(Item{std::move(task), done});
    if (!lane->running) {
        // Set before drain is called, because a QCoro task runs at once up to its first
        // suspension: a turn that queues another one for the same chat must find the lane busy.
        lane->running = true;
        fireAndForget(drain(chatId, lane), QStringLiteral("local_agent.queue"));
    }
    return done;
}

int ChatTurnQueue::queuedCount(const QString& chatId) const {
    const std::shared_ptr<Lane> lane = m_lanes.value(chatId);
    return lane ? int(lane->items.size()) : 0;
}

void ChatTurnQueue::evict(const QString& chatId) { m_lanes.remove(chatId); }

void ChatTurnQueue::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    for (const std::shared_ptr<Lane>& lane : std::as_const(m_lanes)) {
        for (Item& item : lane->items) item.done.resolve();
        lane->items.clear();
    }
    m_lanes.clear();
}

QCoro::Task<void> ChatTurnQueue::drain(QString chatId, std::shared_ptr<Lane> lane) {
    const AliveToken alive = m_alive.token();
    while (!lane->items.empty()) {
        Item item = std::move(lane->items.front());
        lane->items.pop_front();
        try {
            auto running = item.task();
            co_await std::move(running);
        } catch (...) {
            chatTurnQueueLog.w(QStringLiteral("a turn of chat ") + chatId + QStringLiteral(" failed"),
                               std::current_exception());
        }
        item.done.resolve();
        // The token is tested first: if the queue was destroyed during the turn, m_disposed can no
        // longer be read.
        if (!alive || m_disposed) break;
    }
    for (Item& item : lane->items) item.done.resolve();
    lane->items.clear();
    lane->running = false;
}

}  // namespace ostrel
