#include "app/core/db/history_sync_dao.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

HistorySyncDao::HistorySyncDao(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

namespace {

void writeHistorySyncCursor(Conn& c, const HistorySyncCursorUpdate& u, qint64 nowMs) {
    SqlParams params{u.targetDeviceId,
                     u.chatId,
                     sqlValue(u.lastPushedMessageId),
                     sqlValue(u.lastPushedEmittedAt),
                     sqlValue(u.totalCount),
                     u.state,
                     nowMs};
    if (u.pushedCount) {
        params << *u.pushedCount;
        c.exec(QStringLiteral(
                   "INSERT INTO history_sync_cursors (target_device_id, chat_id, last_pushed_message_id, "
                   "last_pushed_emitted_at, total_count, state, updated_at, pushed_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT (target_device_id, chat_id) DO UPDATE SET "
                   "last_pushed_message_id = excluded.last_pushed_message_id, "
                   "last_pushed_emitted_at = excluded.last_pushed_emitted_at, total_count = excluded.total_count, "
                   "state = excluded.state, updated_at = excluded.updated_at, pushed_count = excluded.pushed_count"),
               params);
        return;
    }
    c.exec(QStringLiteral(
               "INSERT INTO history_sync_cursors (target_device_id, chat_id, last_pushed_message_id, "
               "last_pushed_emitted_at, total_count, state, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
               "ON CONFLICT (target_device_id, chat_id) DO UPDATE SET "
               "last_pushed_message_id = excluded.last_pushed_message_id, "
               "last_pushed_emitted_at = excluded.last_pushed_emitted_at, total_count = excluded.total_count, "
               "state = excluded.state, updated_at = excluded.updated_at"),
           params);
}

}  // namespace

QCoro::Task<void> HistorySyncDao::upsertCursor(HistorySyncCursorUpdate u) {
    const qint64 nowMs = m_clock->nowMs();
    auto task = m_db->run([u, nowMs](Conn& c) { writeHistorySyncCursor(c, u, nowMs); });
    co_await std::move(task);
}

QCoro::Task<void> HistorySyncDao::upsertCursors(QList<HistorySyncCursorUpdate> updates) {
    if (updates.isEmpty()) co_return;
    const qint64 nowMs = m_clock->nowMs();
    auto task = m_db->transaction([updates, nowMs](Tx& tx) {
        for (const HistorySyncCursorUpdate& u : updates) writeHistorySyncCursor(tx, u, nowMs);
    });
    co_await std::move(task);
}

}  // namespace ostrel
