#pragma once

#include <QtGlobal>
#include <optional>
#include <set>

namespace ostrel {

/// The v1 acknowledgement: the highest per-user "seq" up to which every frame was processed.
///
/// The numbers do not start at 1 for a device, and a stored mark may trail what the service has
/// already deleted (the app was killed before the mark was saved), so the tracker takes its
/// starting point from the frames themselves when they start above the mark: just below the lowest
/// number this connection handed to its handlers (observe()), not at the first number a handler
/// finished, since handlers run concurrently and a later frame may finish while an earlier one is
/// still being stored, or fails to be.
class CursorAckTracker {
public:
    /// A frame carrying `seq` went to its handler.
    void observe(qint64 seq);
    /// A frame carrying `seq` was processed (stored, or dropped on purpose). One at or below the
    /// acknowledged value came again, so the service lacks that acknowledgement: the next flush
    /// gives the value once more.
    void record(qint64 seq);
    /// The value to acknowledge when it advanced since the last flush.
    std::optional<qint64> flush();
    /// Starts from a stored high-water mark, which counts as acknowledged already.
    void seed(qint64 value);

    qint64 contiguous() const { return m_contiguous; }

private:
    void advance();

    qint64 m_contiguous = 0;
    qint64 m_lastFlushed = 0;
    std::set<qint64> m_pending;
    std::optional<qint64> m_lowestObserved;
    /// A frame above the mark was recorded on this connection: the starting point is settled.
    bool m_started = false;
};

}  // namespace ostrel
