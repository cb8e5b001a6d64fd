#pragma once

// Gathers a group's messages into one turn: a message that mentions the agent flushes the batch
// at once; otherwise the batch waits for a pause of the group's batch delay, but never longer
// than max(delay, 30 s) after its first message, however steadily the group keeps talking.
#include "app/features/local_agents/data/group_settings.h"
#include "app/features/local_agents/logic/channel/inbound_types.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace ostrel {

enum class GateOutcome { muted, notMentioned, enqueued, flushNow };

class GroupCoalescer {
public:
    static constexpr std::chrono::seconds minimumCeiling{30};

    using FlushCallback = std::function<void(const QString& chatId, QList<AcceptedInbound> batch)>;

    GroupCoalescer(Scheduler& scheduler, FlushCallback onFlush);
    ~GroupCoalescer();
    GroupCoalescer(const GroupCoalescer&) = delete;
    GroupCoalescer& operator=(const GroupCoalescer&) = delete;

    GateOutcome accept(const AcceptedInbound& message, const GroupSettings& settings);
    /// A recalled message leaves the pending batch.
    void dropMessage(const QString& chatId, const QString& messageId);
    /// Drops the chat's batch and timers.
    void discard(const QString& chatId);
    /// Drops every batch and timer; nothing flushes afterwards.
    void dispose();

    bool hasPending(const QString& chatId) const { return m_chats.contains(chatId); }

private:
    struct Chat {
        QList<AcceptedInbound> batch;
        std::unique_ptr<ScopedTimer> debounce = std::make_unique<ScopedTimer>();
        std::unique_ptr<ScopedTimer> ceiling = std::make_unique<ScopedTimer>();
    };
    void flush(const QString& chatId);

    Scheduler& m_scheduler;
    FlushCallback m_onFlush;
    QHash<QString, std::shared_ptr<Chat>> m_chats;
    bool m_disposed = false;
};

}  // namespace ostrel
