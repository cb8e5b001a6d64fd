#include "app/core/network/ws/cursor_ack_tracker.h"

#include <algorithm>

namespace ostrel {

void CursorAckTracker::observe(qint64 seq) {
    if (m_started || seq <= 0) return;
    m_lowestObserved = m_lowestObserved ? std::min(*m_lowestObserved, seq) : seq;
}

void CursorAckTracker::record(qint64 seq) {
    if (seq <= m_contiguous) {
        // Delivered again: the service never took the acknowledgement that covers it (it left
        // with a process that was killed, or only the stored mark knows of it), and would replay
        // it at every connection. The covering value is owed once more.
        if (seq > 0) m_lastFlushed = std::min(m_lastFlushed, seq - 1);
        return;
    }
    if (!m_started) {
        m_started = true;
        const qint64 start = m_lowestObserved ? std::min(*m_lowestObserved, seq) : seq;
        // The service holds nothing below what it sends first: numbers between the mark and the
        // start will never come, and waiting for them would stop the acknowledgements for good.
        // The starting point itself was not processed yet: nothing to acknowledge before it.
        if (start > m_contiguous + 1) {
            m_contiguous = start - 1;
            m_lastFlushed = std::max(m_lastFlushed, m_contiguous);
        }
    }
    m_pending.insert(seq);
    advance();
}

std::optional<qint64> CursorAckTracker::flush() {
    if (m_contiguous <= m_lastFlushed) return std::nullopt;
    m_lastFlushed = m_contiguous;
    return m_contiguous;
}

void CursorAckTracker::seed(qint64 value) {
    if (value <= m_contiguous) return;
    m_contiguous = value;
    m_lastFlushed = value;
    m_pending.erase(m_pending.begin(), m_pending.upper_bound(value));
    advance();
}

void CursorAckTracker::advance() {
    while (!m_pending.empty() && *m_pending.begin() == m_contiguous + 1) {
        m_pending.erase(m_pending.begin());
        ++m_contiguous;
    }
}

}  // namespace ostrel
