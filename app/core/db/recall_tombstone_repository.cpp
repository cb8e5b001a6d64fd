/*
 * Answers whether a message id was recalled from a set in memory, backed by the recall_tombstones
 * table. The first contains() starts load(); calls arriving meanwhile park their coroutine handles
 * in the shared State and are resumed once the phase is loaded. insert() writes the row first and
 * touches the set afterwards, so the set holds no id whose write failed.
 */
#include "app/core/db/recall_tombstone_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/logging/logger.h"
#include "app/framework/time/clock.h"

#include <QSet>
#include <coroutine>
#include <vector>

namespace ostrel {

/// Shared with the coroutines, so a store dropped while they wait is not touched afterwards.
struct RecallTombstoneRepository::State {
    enum class Phase { notLoaded, loading, loaded };
    Phase phase = Phase::notLoaded;
    QSet<QString> ids;
    std::vector<std::coroutine_handle<>> waiters;

    struct LoadedAwaiter {
        State& state;
        bool await_ready() const noexcept { return state.phase == Phase::loaded; }
        void await_suspend(std::coroutine_handle<> handle) { state.waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
};

RecallTombstoneRepository::RecallTombstoneRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)), m_state(std::make_shared<State>()) {}

QCoro::Task<void> RecallTombstoneRepository::load(std::shared_ptr<State> state, DatabaseHandle db) {
    state->phase = State::Phase::loading;
    QSet<QString> stored;
    try {
        auto task = db->run([](Conn& c) {
            QSet<QString> ids;
            c.forEach(QStringLiteral("SELECT message_id FROM recall_tombstones"), {},
                      [&](const SqlRow& r) { ids.insert(r.text(0)); });
            return ids;
        });
        stored = co_await std::move(task);
    } catch (...) {
        // Swallowing the failure lets the code below run, so the parked waiters are still woken.
        Logger(QStringLiteral("db.recall_tombstones"))
            .e(QStringLiteral("tombstone index load failed — treating as empty"), std::current_exception());
    }
    // Ids inserted while the load ran are already in the set.
    state->ids.unite(stored);
    // Set before the waiters resume, so one that calls contains() again is answered without
    // suspending.
    state->phase = State::Phase::loaded;
    for (auto waiter : std::exchange(state->waiters, {})) waiter.resume();
}

QCoro::Task<bool> RecallTombstoneRepository::contains(QString messageId) {
    if (messageId.isEmpty()) co_return false;
    auto state = m_state;
    if (state->phase == State::Phase::notLoaded) {
        // A QCoro task starts eagerly, so the phase is already loading when this call suspends,
        // and a second caller waits instead of loading again.
        auto loading = load(state, m_db);
        co_await std::move(loading);
    } else {
        co_await State::LoadedAwaiter{*state};
    }
    co_return state->ids.contains(messageId);
}

std::optional<bool> RecallTombstoneRepository::containsNow(const QString& messageId) const {
    if (messageId.isEmpty()) return false;
    if (m_state->phase != State::Phase::loaded) return std::nullopt;
    return m_state->ids.contains(messageId);
}

QCoro::Task<void> RecallTombstoneRepository::insert(QString messageId, QString chatId) {
    if (messageId.isEmpty()) co_return;
    auto state = m_state;
    const qint64 now = m_clock->nowMs();
    auto task = m_db->run([messageId, chatId, now](Conn& c) {
        c.exec(QStringLiteral("INSERT INTO recall_tombstones (message_id, chat_id, created_at) VALUES (?, ?, ?) "
                              "ON CONFLICT (message_id) DO UPDATE SET chat_id = excluded.chat_id, "
                              "created_at = excluded.created_at"),
               {messageId, chatId, now});
    });
    // A failed write throws here, which skips the set update.
    co_await std::move(task);
    // While notLoaded, the later load reads this row from the table. While loading, its SELECT may
    // have run before the write, so the id is added here.
    if (state->phase != State::Phase::notLoaded) state->ids.insert(messageId);
}

}  // namespace ostrel
