#include "app/framework/async/event_loop.h"

#include "app/framework/async/frame_pacer.h"
#include "app/framework/async/pass_budget.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace ostrel {

void postMicrotask(QObject* context, std::function<void()> fn) {
    QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

void drainEvents() {
    // Loopback sockets become readable a moment after the peer wrote, so a few idle rounds with a
    // short real wait are needed before the loop can be called quiet.
    constexpr int idleRoundsNeeded = 3;
    constexpr int maxRounds = 10000;
    int idleRounds = 0;
    for (int round = 0; round < maxRounds && idleRounds < idleRoundsNeeded; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool busy = QThread::currentThread()->eventDispatcher()->processEvents(QEventLoop::AllEvents);
        // A view's update waiting for its frame's end is due within a frame: not idle yet.
        if (busy || FramePacer::waitingOnThread() > 0) {
            idleRounds = 0;
        } else {
            ++idleRounds;
            QThread::usleep(300);
        }
    }
}

void waitForEvents(std::chrono::milliseconds bound) {
    // The timer only ends the sleep: its event is the one that wakes the loop when nothing else does.
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    if (!dispatcher) return;
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(bound);
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void NextTurnAwaiter::await_suspend(std::coroutine_handle<> handle) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

int& FramePacer::waitingCount() {
    static thread_local int count = 0;
    return count;
}

PassBudget::State& PassBudget::state() {
    thread_local State s;
    return s;
}

}  // namespace ostrel
