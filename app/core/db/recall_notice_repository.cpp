/*
 * Stores recall notices and drops their texts once they outlive kTextKeptMs. Nothing here runs on
 * a timer: recording and reading each sweep in the same job as their own statement, so texts
 * expire when the table is used. A database failure in either ends as a log entry.
 */
#include "app/core/db/recall_notice_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/logging/logger.h"
#include "app/framework/time/clock.h"

namespace ostrel {

namespace {

const Logger& recallNoticeLogger() {
    static const Logger log(QStringLiteral("db.recall_notices"));
    return log;
}

// Covers all chats, and only the text goes; the notice row stays. With now = 500000 the cutoff is
// 380000: a recall at 379999 loses its text, one at exactly 380000 keeps it.
void sweep(Conn& conn, qint64 now) {
    conn.exec(QStringLiteral("UPDATE recall_notices SET original_text = NULL "
                             "WHERE original_text IS NOT NULL AND recalled_at < ?"),
              {now - RecallNoticeRepository::kTextKeptMs});
}

}  // namespace

RecallNoticeRepository::RecallNoticeRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<void> RecallNoticeRepository::record(QString messageId, QString chatId, qint64 emittedAt, qint64 recalledAt,
                                                 std::optional<QString> originalText) {
    if (messageId.isEmpty() || chatId.isEmpty()) co_return;
    const qint64 now = m_clock->nowMs();
    const SqlParams params{messageId, chatId, emittedAt, recalledAt, sqlValue(originalText)};
    try {
        auto task = m_db->run([params, now](Conn& c) {
            c.exec(QStringLiteral("INSERT INTO recall_notices (message_id, chat_id, emitted_at, recalled_at, "
                                  "original_text) VALUES (?, ?, ?, ?, ?) ON CONFLICT (message_id) DO UPDATE SET "
                                  "chat_id = excluded.chat_id, emitted_at = excluded.emitted_at, "
                                  "recalled_at = excluded.recalled_at, original_text = excluded.original_text"),
                   params);
            // Runs after the insert, so a notice recorded with a recalledAt already past the
            // window loses its text at once.
            sweep(c, now);
        });
        co_await std::move(task);
    } catch (...) {
        recallNoticeLogger().e(QStringLiteral("record failed msg=") + messageId, std::current_exception());
    }
}

QCoro::Task<QList<RecallNoticeRow>> RecallNoticeRepository::forChat(QString chatId) {
    if (chatId.isEmpty()) co_return {};
    const qint64 now = m_clock->nowMs();
    try {
        auto task = m_db->run([chatId, now](Conn& c) {
            // Must come before the select, or the answer could still carry texts past their
            // window.
            sweep(c, now);
            return c.select(QStringLiteral("SELECT message_id, chat_id, emitted_at, recalled_at, original_text "
                                           "FROM recall_notices WHERE chat_id = ? ORDER BY emitted_at ASC"),
                            {chatId}, [](const SqlRow& r) {
                                return RecallNoticeRow{r.text(0), r.text(1), r.integer(2), r.integer(3), r.optText(4)};
                            });
        });
        co_return co_await std::move(task);
    } catch (...) {
        recallNoticeLogger().e(QStringLiteral("forChat failed chat=") + chatId, std::current_exception());
    }
    // Reached only after a failure was logged, so the caller sees the same answer as for a chat
    // without notices.
    co_return {};
}

}  // namespace ostrel
