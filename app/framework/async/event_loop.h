#pragma once

#include <QObject>
#include <chrono>
#include <coroutine>
#include <functional>

namespace ostrel {

/// Runs `fn` on the next turn of the event loop of `context`'s thread, unless `context` is
/// destroyed first. Never runs it re-entrantly from inside the caller.
void postMicrotask(QObject* context, std::function<void()> fn);

/// Processes pending events until the loop stays idle: queued calls, deferred deletes and socket
/// traffic on loopback that becomes readable within a few milliseconds. For tests and fake time.
void drainEvents();

/// Handles the events that are pending, or sleeps until the next one arrives, at most `bound`. For
/// loops that wait for a condition: Qt's processEvents with a time limit never sleeps (it drops
/// WaitForMoreEvents), so a loop around it holds a whole core while it waits and starves the
/// threads and child processes it waits for on a busy machine.
void waitForEvents(std::chrono::milliseconds bound);

/// `co_await nextTurn()` resumes the coroutine on the next event-loop turn ("after the next frame").
struct NextTurnAwaiter {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline NextTurnAwaiter nextTurn() { return {}; }

}  // namespace ostrel
