/*
 * Runs timers either on QTimer or, for fake time, from a list of entries. Both kinds share a
 * TimerState with the handles they give out, and its active flag decides whether a callback may
 * still run. In fake time, advance() keeps asking nextDue() for the earliest entry, moves the
 * clock to it, runs its callback and drains the event loop before looking again. Cancelled entries
 * stay in the list until nextDue() sweeps them out.
 */
#include "app/framework/time/scheduler.h"

#include "app/framework/async/event_loop.h"

#include <QTimer>
#include <algorithm>

namespace ostrel {

namespace detail {
struct TimerState {
    bool active = true;
    QPointer<QTimer> timer;  // real timers only
    void cancel() {
        active = false;
        // Deferred, because cancel() also runs inside this timer's own timeout handler, where
        // deleting the timer at once would destroy the running lambda.
        if (timer) timer->deleteLater();
        timer.clear();
    }
};
}  // namespace detail

void TimerHandle::cancel() {
    if (m_state) m_state->cancel();
}

bool TimerHandle::isActive() const { return m_state && m_state->active; }

QCoro::Task<void> Scheduler::sleep(Duration delay) { co_await sleepFor(delay); }

// ---- QtScheduler ----------------------------------------------------------------------------

TimerHandle QtScheduler::singleShot(Duration delay, QObject* context, Callback callback) {
    return start(delay, false, context, std::move(callback));
}

TimerHandle QtScheduler::periodic(Duration interval, QObject* context, Callback callback) {
    return start(std::max(interval, Duration{1}), true, context, std::move(callback));
}

TimerHandle QtScheduler::start(Duration delay, bool repeat, QObject* context, Callback callback) {
    auto state = std::make_shared<detail::TimerState>();
    auto* timer = new QTimer();
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!repeat);
    state->timer = timer;
    // Kept apart from the guard, because a null QPointer alone cannot tell "no context given" from
    // "context destroyed".
    const bool hasContext = context != nullptr;
    QPointer<QObject> guard(context);
    QObject::connect(timer, &QTimer::timeout, timer, [state, repeat, hasContext, guard, cb = std::move(callback)] {
        if (!state->active) return;
        if (hasContext && !guard) {
            state->cancel();
            return;
        }
        // A single shot turns inactive before its callback, so isActive() is already false inside
        // it.
        if (!repeat) state->cancel();
        cb();
    });
    if (context) QObject::connect(context, &QObject::destroyed, timer, [state] { state->cancel(); });
    timer->start(std::max<qint64>(0, delay.count()));
    return TimerHandle(state);
}

// ---- FakeScheduler --------------------------------------------------------------------------

struct FakeScheduler::Entry {
    qint64 dueMs;
    quint64 sequence;
    qint64 intervalMs;  // 0 for single shots
    bool hasContext;
    QPointer<QObject> context;
    Callback callback;
    std::shared_ptr<detail::TimerState> state;
};

FakeScheduler::FakeScheduler(qint64 startMs) : m_clock(startMs) {}

FakeScheduler::~FakeScheduler() {
    // Handles may outlive the scheduler; they then report inactive.
    for (auto& entry : m_entries) entry->state->active = false;
}

TimerHandle FakeScheduler::singleShot(Duration delay, QObject* context, Callback callback) {
    return add(delay, false, context, std::move(callback));
}

TimerHandle FakeScheduler::periodic(Duration interval, QObject* context, Callback callback) {
    // The 1 ms minimum also keeps intervalMs above 0, the value that marks a single shot.
    return add(std::max(interval, Duration{1}), true, context, std::move(callback));
}

TimerHandle FakeScheduler::add(Duration delay, bool repeat, QObject* context, Callback callback) {
    auto state = std::make_shared<detail::TimerState>();
    // A negative delay counts as 0: at time 1000, a delay of -5 is due at 1000.
    m_entries.push_back(std::make_unique<Entry>(Entry{m_clock.nowMs() + std::max<qint64>(0, delay.count()),
                                                      m_sequence++, repeat ? delay.count() : 0, context != nullptr,
                                                      context, std::move(callback), state}));
    return TimerHandle(state);
}

FakeScheduler::Entry* FakeScheduler::nextDue(qint64 limitMs) {
    // Erasing here frees entries, so an Entry pointer from an earlier call may dangle after the
    // next one.
    std::erase_if(m_entries, [](const std::unique_ptr<Entry>& e) {
        return !e->state->active || (e->hasContext && !e->context);
    });
    Entry* best = nullptr;
    for (auto& entry : m_entries) {
        if (entry->dueMs > limitMs) continue;
        // Equal due times fire in order of sequence, the lower first.
        if (!best || entry->dueMs < best->dueMs || (entry->dueMs == best->dueMs && entry->sequence < best->sequence))
            best = entry.get();
    }
    return best;
}

void FakeScheduler::advance(Duration by) {
    const qint64 target = m_clock.nowMs() + std::max<qint64>(0, by.count());
    drainEvents();
    while (Entry* entry = nextDue(target)) {
        // An entry can be overdue if the fake clock was set forward by hand; max() keeps time from
        // stepping back to it.
        m_clock.setNowMs(std::max(m_clock.nowMs(), entry->dueMs));
        // State and callback are copied because the callback may call advance() again, whose sweep
        // would free this entry.
        auto state = entry->state;
        Callback callback = entry->callback;
        if (entry->intervalMs > 0) {
            // Stepping from the due time avoids drift: an interval of 10 started at 0 fires at 10
            // and 20 during advance(25), leaving 30 as the next due time.
            entry->dueMs += entry->intervalMs;
            entry->sequence = m_sequence++;
        } else {
            state->active = false;
        }
        callback();
        drainEvents();
    }
    m_clock.setNowMs(target);
    drainEvents();
}

bool FakeScheduler::advanceToNext() {
    Entry* entry = nextDue(std::numeric_limits<qint64>::max());
    if (!entry) return false;
    // An overdue entry gives a step of 0. Other timers due by the same moment fire in this call
    // too.
    advance(Duration{std::max<qint64>(0, entry->dueMs - m_clock.nowMs())});
    return true;
}

int FakeScheduler::pendingCount() const {
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const std::unique_ptr<Entry>& e) {
        return e->state->active && (!e->hasContext || e->context);
    }));
}

}  // namespace ostrel
