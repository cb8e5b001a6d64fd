/*
 * Records push progress in history_sync_cursors, one row per pair of device and chat. upsertCursor
 * picks one of two statements, depending on whether a pushed count was given, and runs it as a
 * single job, so the conflict check and the write are one step.
 */
#include "app/core/db/history_sync_dao.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

HistorySyncDao::HistorySyncDao(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<void> HistorySyncDao::upsertCursor(HistorySyncCursorUpdate u) {
    // Seven values in the order both statements name their columns; pushed_count stands last in
    // the longer one, so its value can simply be appended.
    SqlParams params{u.targetDeviceId,
                     u.chatId,
                     sqlValue(u.lastPushedMessageId),
                     sqlValue(u.lastPushedEmittedAt),
                     sqlValue(u.totalCount),
                     u.state,
                     m_clock->nowMs()};
    QString sql;
    if (u.pushedCount) {
        params << *u.pushedCount;
        sql = QStringLiteral(
            "INSERT INTO history_sync_cursors (target_device_id, chat_id, last_pushed_message_id, "
            "last_pushed_emitted_at, total_count, state, updated_at, pushed_count) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (target_device_id, chat_id) DO UPDATE SET "
            "last_pushed_message_id = excluded.last_pushed_message_id, "
            "last_pushed_emitted_at = excluded.last_pushed_emitted_at, total_count = excluded.total_count, "
            "state = excluded.state, updated_at = excluded.updated_at, pushed_count = excluded.pushed_count");
    } else {
        // Leaves pushed_count out of the update too: a row holding 40 still holds 40 afterwards,
        // while an absent last_pushed_message_id overwrites the stored one with NULL.
        sql = QStringLiteral(
            "INSERT INTO history_sync_cursors (target_device_id, chat_id, last_pushed_message_id, "
            "last_pushed_emitted_at, total_count, state, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT (target_device_id, chat_id) DO UPDATE SET "
            "last_pushed_message_id = excluded.last_pushed_message_id, "
            "last_pushed_emitted_at = excluded.last_pushed_emitted_at, total_count = excluded.total_count, "
            "state = excluded.state, updated_at = excluded.updated_at");
    }
    auto task = m_db->run([sql, params](Conn& c) { c.exec(sql, params); });
    co_await std::move(task);
}

}  // namespace ostrel
