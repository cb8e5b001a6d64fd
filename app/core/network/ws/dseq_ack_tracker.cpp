/*
 * Turns frame numbers that may arrive out of order into a rising acknowledged value. Accepted
 * numbers wait in a sorted set until the run above the current value has no gap; the new value
 * goes out at once or at the end of the turn, and the timer repeats it. Disposal stops all of
 * this.
 */
#include "app/core/network/ws/dseq_ack_tracker.h"

#include "app/framework/async/event_loop.h"

namespace ostrel {

DseqAckTracker::DseqAckTracker(QString epoch, EmitFn emit, Scheduler& scheduler)
    : m_epoch(std::move(epoch)), m_emit(std::move(emit)) {
    m_resendTimer = scheduler.periodic(resendInterval, &m_context, [this] {
        if (!m_disposed && m_contiguous > 0) emitValue(m_contiguous);
    });
}

DseqAckTracker::~DseqAckTracker() { dispose(); }

void DseqAckTracker::record(qint64 dseq, const QString& epoch) {
    if (accept(dseq, epoch)) advance();
}

void DseqAckTracker::recordAll(const QList<std::pair<qint64, QString>>& frames) {
    bool accepted = false;
    // accept() stands on the left of the || so it runs for each frame; the other way round, the
    // first accepted one would short-circuit the rest.
    for (const auto& [dseq, epoch] : frames) accepted = accept(dseq, epoch) || accepted;
    if (accepted) advance();
}

bool DseqAckTracker::accept(qint64 dseq, const QString& epoch) {
    if (m_disposed || epoch != m_epoch || dseq <= m_contiguous) return false;
    m_pending.insert(dseq);
    return true;
}

void DseqAckTracker::advance() {
    const qint64 before = m_contiguous;
    // With 5 reached and 6, 7 and 9 pending, the value becomes 7 and 9 waits for 8.
    while (!m_pending.empty() && *m_pending.begin() == m_contiguous + 1) {
        m_pending.erase(m_pending.begin());
        ++m_contiguous;
    }
    if (m_contiguous == before) return;
    if (m_contiguous - m_lastEmitted >= flushThreshold) {
        emitValue(m_contiguous);
        return;
    }
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    postMicrotask(&m_context, [this] {
        m_flushScheduled = false;
        flushNow();
    });
}

void DseqAckTracker::flushNow() {
    if (m_disposed || m_contiguous <= m_lastEmitted) return;
    emitValue(m_contiguous);
}

void DseqAckTracker::dispose() {
    m_disposed = true;
    m_resendTimer.cancel();
}

void DseqAckTracker::emitValue(qint64 value) {
    m_lastEmitted = value;
    m_emit(value, m_epoch);
}

}  // namespace ostrel
