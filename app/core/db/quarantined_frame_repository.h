#pragma once

// Realtime frames set aside because they could not be stored (table `quarantined_frames`), so the
// service can be told they were handled instead of delivering them again forever.
#include "app/core/db/database_open.h"

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class Clock;
class Tx;

struct QuarantinedFrame {
    QString epoch;
    qint64 dseq = 0;
    /// The frame's JSON text.
    QByteArray raw;
    /// Why the frame could not be handled; the column requires a text, so a frame is never kept
    /// without one.
    QString error;
    std::optional<QString> messageId;
};

class QuarantinedFrameRepository {
public:
    QuarantinedFrameRepository(DatabaseHandle db, std::shared_ptr<const Clock> clock);

    /// Stores the frame now, replacing one of the same (epoch, dseq). An empty error is recorded
    /// as "unknown error" rather than failing: a failed quarantine means the frame comes back.
    QCoro::Task<void> quarantine(QuarantinedFrame frame);

    /// Deletes the frames held for a message inside a caller's transaction (a recall removes every
    /// trace of the message at once); yields how many.
    static qint64 deleteByMessageId(Tx& tx, const QString& messageId);

private:
    DatabaseHandle m_db;
    std::shared_ptr<const Clock> m_clock;
};

}  // namespace ostrel
