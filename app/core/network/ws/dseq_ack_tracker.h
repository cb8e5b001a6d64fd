#pragma once

#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <set>
#include <utility>

namespace ostrel {

/// Acknowledges, for one connection epoch of the "dseq" mode, the highest per-device number up to
/// which every frame was processed. A burst processed in one event-loop turn gives one
/// acknowledgement (or one per 16 numbers); the value is repeated every 30 s in case one was lost.
class DseqAckTracker {
public:
    static constexpr std::chrono::seconds resendInterval{30};
    static constexpr qint64 flushThreshold = 16;

    /// Sends "message.sync_ack" for (dseq, epoch).
    using EmitFn = std::function<void(qint64 dseq, const QString& epoch)>;

    DseqAckTracker(QString epoch, EmitFn emit, Scheduler& scheduler);
    ~DseqAckTracker();
    DseqAckTracker(const DseqAckTracker&) = delete;
    DseqAckTracker& operator=(const DseqAckTracker&) = delete;

    /// A frame of `epoch` numbered `dseq` was processed.
    void record(qint64 dseq, const QString& epoch);
    /// Frames processed together (a stored batch), each with its epoch: recorded as one step, so
    /// at most one acknowledgement goes out for all of them.
    void recordAll(const QList<std::pair<qint64, QString>>& frames);
    /// Emits at once when something is not acknowledged yet.
    void flushNow();
    void dispose();

    const QString& epoch() const { return m_epoch; }
    qint64 contiguous() const { return m_contiguous; }
    qint64 lastEmitted() const { return m_lastEmitted; }

private:
    /// Takes the number in; false when it is ignored.
    bool accept(qint64 dseq, const QString& epoch);
    void advance();
    void emitValue(qint64 value);

    QString m_epoch;
    EmitFn m_emit;
    qint64 m_contiguous = 0;
    qint64 m_lastEmitted = 0;
    std::set<qint64> m_pending;
    bool m_flushScheduled = false;
    bool m_disposed = false;
    ScopedTimer m_resendTimer;
    /// Context of the end-of-turn flush: it never runs after the tracker is gone.
    QObject m_context;
};

}  // namespace ostrel
