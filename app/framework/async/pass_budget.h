#pragma once

#include <QAbstractEventDispatcher>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <optional>
#include <utility>

namespace ostrel {

/// Slices per pass of this thread's event loop for the work that runs in pieces while a flood
/// lands (a catch-up's frames being decoded, the inbound chain handing them on, a finished batch's
/// receipts and its handlers' resumption). Each such loop holds a Share: a slice of its own in
/// every pass, after which it goes on in the next pass. Their continuations land in the same pass,
/// so what one pass holds of them is the sum of their slices, which is kept to a few milliseconds,
/// and the timers, the views and the paint get their turn within a frame.
///
///     PassBudget::Share share(PassBudget::kDecodingNs);  // one per loop, kept across its passes
///     while (!work.empty()) {
///         if (!share.hasRoom()) { continueOnTheNextPass(); return; }
///         handleOne();
///     }
///
/// A pass is one round of the thread's event dispatcher (the posted events it sends, the sockets
/// and timers that became ready). A loop's first ask in a pass opens its slice, so every pass lets
/// at least one piece of each loop through: none waits behind another.
///
/// The pass as a whole has a bound too: once it has run kPassNs since it began (whatever ran in
/// it, the sliced loops or not), each loop's slice ends after its first kFloorNs, so none crawls a
/// piece per pass behind the others. A timer of the glib dispatcher, under a flood of posted
/// events, fires at most every other pass (the pass right after it fired leaves it out), so what a
/// timer, and so the views' frames, wait is the work of two passes: kPassNs keeps two of them,
/// with the socket's reads and the timers of the pass, under a frame.
class PassBudget {
public:
    /// The realtime connection's decoding of what the socket read, and the inbound chain.
    static constexpr qint64 kDecodingNs = 2'000'000;
    static constexpr qint64 kChainNs = 2'000'000;
    /// A finished batch's receipts and showing, and its handlers' resumption.
    static constexpr qint64 kBatchNs = 1'000'000;
    /// The pass: past this, a slice ends after its floor.
    static constexpr qint64 kPassNs = 4'000'000;
    static constexpr qint64 kFloorNs = 500'000;

    class Share {
    public:
        explicit Share(qint64 sliceNs) : m_sliceNs(sliceNs) {}

        /// Whether this loop's slice of the current pass has room for another piece.
        bool hasRoom() {
            State& s = state();
            s.watchDispatcher();
            if (m_pass != s.pass || !m_clock.isValid()) {
                m_pass = s.pass;
                m_clock.start();
                return true;
            }
            const qint64 ran = m_clock.nsecsElapsed();
            if (s.sliceOverride) return ran < *s.sliceOverride;
            if (ran >= m_sliceNs) return false;
            return ran < kFloorNs || !s.passClock.isValid() || s.passClock.nsecsElapsed() < kPassNs;
        }

    private:
        qint64 m_sliceNs;
        quint64 m_pass = 0;
        QElapsedTimer m_clock;
    };

    /// Gives every loop of this thread a slice of `sliceNs` (0: one piece per pass), and no bound
    /// for the pass, while it lives; for tests, which check the order of sliced work whatever the
    /// machine's speed.
    class ScopedSlices {
    public:
        explicit ScopedSlices(qint64 sliceNs) : m_previous(std::exchange(state().sliceOverride, sliceNs)) {}
        ~ScopedSlices() { state().sliceOverride = m_previous; }
        ScopedSlices(const ScopedSlices&) = delete;
        ScopedSlices& operator=(const ScopedSlices&) = delete;

    private:
        std::optional<qint64> m_previous;
    };

private:
    struct State {
        quint64 pass = 1;
        std::optional<qint64> sliceOverride;
        /// Since the current pass began.
        QElapsedTimer passClock;
        QPointer<QAbstractEventDispatcher> dispatcher;

        void newPass() {
            ++pass;
            passClock.start();
        }

        /// The dispatcher says when it starts waiting (before a round) and when it woke (after
        /// one, or before a round that does not wait): either way a new pass begins.
        void watchDispatcher() {
            QAbstractEventDispatcher* current = QThread::currentThread()->eventDispatcher();
            if (!current || current == dispatcher) return;
            dispatcher = current;
            // The first ask on this thread: its pass is taken to begin here.
            passClock.start();
            QObject::connect(current, &QAbstractEventDispatcher::aboutToBlock, [] { state().newPass(); });
            QObject::connect(current, &QAbstractEventDispatcher::awake, [] { state().newPass(); });
        }
    };
    /// Kept out of line (event_loop.cpp): a thread-local of a header lands in every executable
    /// that includes it.
    static State& state();
};

}  // namespace ostrel
