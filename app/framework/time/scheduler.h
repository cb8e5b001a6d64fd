#pragma once

// Every timer, delay and time-out goes through a Scheduler, reached from schedulerProvider or
// handed in by the owner's provider; "on the next turn of the loop" is postMicrotask or
// `co_await nextTurn()` (app/framework/async/event_loop.h), never a zero-delay timer. Real Qt
// timers are kept only where the time is the display's or the process's, not the app's:
// - frame pacing: FramePacer's frame end, and the markdown table's slices a millisecond apart so
//   the loop paints between them (fake time would merge them into one stall or never paint);
// - runAfterFirstPaint's bound for a window that is never painted: it races a real paint;
// - the media player's own bound on the audio probe thread, where no fake time runs; the caller
//   waiting for the report has its Scheduler time-out;
// - the start-up trace, which measures real start-up and stops its watch after a real bound;
// - waitForEvents, the wake of a test's wait loop.

#include "app/framework/time/clock.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

namespace detail {
struct TimerState;
}

/// A handle to a scheduled timer. Copies refer to the same timer; dropping the handle does not
/// cancel it (use ScopedTimer for that).
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : m_state(std::move(state)) {}
    void cancel();
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> m_state;
};

/// Holds one timer and cancels it when replaced or destroyed; for members of an owner.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ~ScopedTimer() { m_handle.cancel(); }
    ScopedTimer& operator=(TimerHandle handle) {
        m_handle.cancel();
        m_handle = std::move(handle);
        return *this;
    }
    void cancel() { m_handle.cancel(); }
    bool isActive() const { return m_handle.isActive(); }

private:
    TimerHandle m_handle;
};

/// Every timer, delay and time-out goes through a Scheduler so tests can run them on fake time.
/// Callbacks run on the thread of the event loop; a timer given a `context` never fires after the
/// context is destroyed.
class Scheduler {
public:
    using Callback = std::function<void()>;
    using Duration = std::chrono::milliseconds;

    virtual ~Scheduler() = default;
    virtual const Clock& clock() const = 0;
    qint64 nowMs() const { return clock().nowMs(); }

    virtual TimerHandle singleShot(Duration delay, QObject* context, Callback callback) = 0;
    virtual TimerHandle periodic(Duration interval, QObject* context, Callback callback) = 0;
    TimerHandle singleShot(Duration delay, Callback callback) { return singleShot(delay, nullptr, std::move(callback)); }

    /// Suspends the calling coroutine for `delay`. A coroutine whose scheduler is destroyed first
    /// is never resumed, so owners keep their scheduler alive as long as they may sleep.
    QCoro::Task<void> sleep(Duration delay);

    /// The awaitable behind sleep(), for code that wants to avoid the extra coroutine frame.
    struct SleepAwaiter {
        Scheduler& scheduler;
        Duration delay;
        bool await_ready() const noexcept { return delay.count() <= 0; }
        void await_suspend(std::coroutine_handle<> handle) {
            scheduler.singleShot(delay, nullptr, [handle] { handle.resume(); });
        }
        void await_resume() const noexcept {}
    };
    SleepAwaiter sleepFor(Duration delay) { return SleepAwaiter{*this, delay}; }
};

/// The real scheduler, on Qt's precise timers.
class QtScheduler final : public Scheduler {
public:
    const Clock& clock() const override { return m_clock; }
    TimerHandle singleShot(Duration delay, QObject* context, Callback callback) override;
    TimerHandle periodic(Duration interval, QObject* context, Callback callback) override;
    using Scheduler::singleShot;

private:
    TimerHandle start(Duration delay, bool repeat, QObject* context, Callback callback);
    SystemClock m_clock;
};

/// A scheduler on fake time: timers fire only inside advance(), in due order, and the event loop is
/// drained after each one so queued continuations and loopback traffic run before time moves on.
class FakeScheduler final : public Scheduler {
public:
    explicit FakeScheduler(qint64 startMs = 1767225600000);
    ~FakeScheduler() override;

    const Clock& clock() const override { return m_clock; }
    FakeClock& fakeClock() { return m_clock; }
    TimerHandle singleShot(Duration delay, QObject* context, Callback callback) override;
    TimerHandle periodic(Duration interval, QObject* context, Callback callback) override;
    using Scheduler::singleShot;

    /// Moves time forward by `by`, firing every timer that falls due on the way.
    void advance(Duration by);
    /// Fires the timers due now (after draining the event loop).
    void flush() { advance(Duration{0}); }
    /// Moves time to the next timer and fires it; false when no timer is pending.
    bool advanceToNext();
    /// Timers still waiting to fire.
    int pendingCount() const;

private:
    struct Entry;
    TimerHandle add(Duration delay, bool repeat, QObject* context, Callback callback);
    Entry* nextDue(qint64 limitMs);

    FakeClock m_clock;
    std::vector<std::unique_ptr<Entry>> m_entries;
    quint64 m_sequence = 0;
};

}  // namespace ostrel
