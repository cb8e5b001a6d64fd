/*
 * Writes each quarantined frame as a database job of its own, while the deletion runs on a
 * transaction the caller already holds, so it commits or rolls back with the caller's other
 * changes.
 */
#include "app/core/db/quarantined_frame_repository.h"

#include "app/core/db/app_database.h"
#include "app/framework/time/clock.h"

namespace ostrel {

QuarantinedFrameRepository::QuarantinedFrameRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock)
    : m_db(std::move(db)), m_clock(std::move(clock)) {}

QCoro::Task<void> QuarantinedFrameRepository::quarantine(QuarantinedFrame frame) {
    const QString error = frame.error.isEmpty() ? QStringLiteral("unknown error") : frame.error;
    // The values follow the column order of the INSERT below and are gathered before the job is
    // queued, so created_at does not include a wait for the database.
    const SqlParams params{frame.epoch, frame.dseq, frame.raw, error, m_clock->nowMs(), sqlValue(frame.messageId)};
    auto task = m_db->run([params](Conn& c) {
        c.exec(QStringLiteral("INSERT OR REPLACE INTO quarantined_frames (epoch, dseq, raw, error, created_at, "
                              "message_id) VALUES (?, ?, ?, ?, ?, ?)"),
               params);
    });
    co_await std::move(task);
}

qint64 QuarantinedFrameRepository::deleteByMessageId(Tx& tx, const QString& messageId) {
    if (messageId.isEmpty()) return 0;
    return tx.exec(QStringLiteral("DELETE FROM quarantined_frames WHERE message_id = ?"), {messageId});
}

}  // namespace ostrel
