#pragma once

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <utility>

namespace ostrel {

/// One budget per pass of this thread's event loop for the work that runs in slices while a flood
/// lands (a catch-up's frames being decoded, the inbound chain handing them on, a finished batch's
/// handlers resumed). Each of them continues on the next pass once the budget is spent, so their
/// continuations, which land in the same pass, take a few milliseconds in all rather than a slice
/// each, and the timers, the views and the paint get their turn within a frame.
///
///     PassBudget::Share share;  // one per loop, kept across its passes
///     while (!work.empty()) {
///         if (!share.hasRoom()) { continueOnTheNextPass(); return; }
///         handleOne();
///     }
///
/// A pass is one round of the thread's event dispatcher (the posted events it sends, the sockets
/// and timers that became ready). The first ask of a pass opens its budget.
class PassBudget {
public:
    /// What the sliced work of one pass takes in all.
    static constexpr qint64 kPassNs = 3'000'000;

    /// One loop's share: once it waited for a pass, its next piece goes through whatever the
    /// others took of that pass, so no sliced work waits behind another for ever. A pass then
    /// holds the budget and at most one piece of each loop besides.
    class Share {
    public:
        bool hasRoom() {
            const bool room = PassBudget::hasRoom();
            if (std::exchange(m_waited, false)) return true;
            m_waited = !room;
            return room;
        }

    private:
        bool m_waited = false;
    };

    /// Whether this pass has room for another piece of sliced work.
    static bool hasRoom() {
        State& s = state();
        s.watchDispatcher();
        if (!s.open) {
            s.open = true;
            s.clock.start();
            return true;
        }
        return s.clock.nsecsElapsed() < s.passNs;
    }

    /// Sets the budget of this thread's passes (0: one piece per pass) while it lives; for tests,
    /// which check the order of sliced work whatever the machine's speed.
    class ScopedBudget {
    public:
        explicit ScopedBudget(qint64 passNs) : m_previous(std::exchange(state().passNs, passNs)) {}
        ~ScopedBudget() { state().passNs = m_previous; }
        ScopedBudget(const ScopedBudget&) = delete;
        ScopedBudget& operator=(const ScopedBudget&) = delete;

    private:
        qint64 m_previous;
    };

private:
    struct State {
        bool open = false;
        qint64 passNs = kPassNs;
        QElapsedTimer clock;
        QPointer<QAbstractEventDispatcher> dispatcher;

        /// The dispatcher says when it starts waiting (before a round) and when it woke (after
        /// one, or before a round that does not wait): either way a new pass begins.
        void watchDispatcher() {
            QAbstractEventDispatcher* current = QThread::currentThread()->eventDispatcher();
            if (!current || current == dispatcher) return;
            dispatcher = current;
            QObject::connect(current, &QAbstractEventDispatcher::aboutToBlock, [] { state().open = false; });
            QObject::connect(current, &QAbstractEventDispatcher::awake, [] { state().open = false; });
        }
    };
    static State& state() {
        thread_local State s;
        return s;
    }
};

}  // namespace ostrel
