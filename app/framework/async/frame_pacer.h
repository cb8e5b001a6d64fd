#pragma once

// Paces a view's updates to the frame. A view that redraws from a model which may change many
// times in quick succession (a catch-up landing hundreds of messages a second) takes the first
// change after a quiet frame at once, and any later change within the same frame once, at the
// frame's end, from the state as it is by then: one update per frame however many changes came
// in between, and never work on behalf of a state that a newer one replaced before it was shown.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace ostrel {

class FramePacer final : public QObject {
public:
    static constexpr std::chrono::milliseconds kFrame{16};

    /// `update` runs for each paced update; it reads what changed itself.
    explicit FramePacer(std::function<void()> update, QObject* parent = nullptr)
        : QObject(parent), m_update(std::move(update)) {
        m_frameEnd.setSingleShot(true);
        m_frameEnd.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_frameEnd, &QTimer::timeout, this, [this] { flush(); });
    }
    ~FramePacer() override { setWaiting(false); }
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

    /// Something changed: updates now when the last update is a frame old or older, otherwise
    /// once at the end of that frame.
    void changed() {
        if (m_waiting) return;
        const qint64 since = m_sinceUpdate.isValid() ? m_sinceUpdate.elapsed() : kFrame.count();
        if (since >= kFrame.count()) {
            run();
            return;
        }
        setWaiting(true);
        m_frameEnd.start(int(kFrame.count() - since));
    }
    /// Something wants a later frame: updates once `delay` has passed (an owner that keeps its own
    /// frames, and has work left for the next one), unless an update already waits.
    void changedIn(std::chrono::milliseconds delay) {
        if (m_waiting) return;
        setWaiting(true);
        m_frameEnd.start(int(std::max<qint64>(0, delay.count())));
    }
    /// Runs a waiting update now: for a reader that needs the view current.
    void flush() {
        if (m_waiting) run();
    }
    /// Drops a waiting update (the view is about to update itself, or goes).
    void cancel() {
        m_frameEnd.stop();
        setWaiting(false);
    }
    bool waiting() const { return m_waiting; }

    /// Updates waiting for their frame's end on this thread: drainEvents() runs until none is.
    static int waitingOnThread() { return waitingCount(); }

private:
    void run() {
        cancel();
        m_sinceUpdate.start();
        m_update();
    }
    void setWaiting(bool waiting) {
        if (waiting == m_waiting) return;
        m_waiting = waiting;
        waitingCount() += waiting ? 1 : -1;
    }
    /// Kept out of line (event_loop.cpp): a thread-local of a header lands in every executable that includes it.
    static int& waitingCount();

    std::function<void()> m_update;
    QTimer m_frameEnd;
    QElapsedTimer m_sinceUpdate;
    bool m_waiting = false;
};

}  // namespace ostrel
