#pragma once

// Awaiting a task for a bounded time, on a Scheduler's clock so tests drive the bound with fake
// time:
//
//   auto bounded = withTimeout(fetchToken(), *scheduler, 8s);
//   const std::optional<QString> token = co_await bounded;   // TimeoutException after 8 s
//
// The awaited task is not cancelled by a time-out (nothing can cancel a coroutine): it runs on, and
// its late value or failure is dropped. Keep the scheduler alive for as long as the bound runs.
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace ostrel {

namespace detail {

template <typename T>
struct BoundedWait {
    struct Slot {
        std::optional<T> value;
    };
    bool done = false;
    bool timedOut = false;
    std::conditional_t<std::is_void_v<T>, bool, Slot> result{};
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    TimerHandle timer;
};

/// Resumes on a later turn of the event loop, never inside the call that finished the wait.
inline void resumeQueued(std::coroutine_handle<> handle) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

template <typename T>
QCoro::Task<void> settleBoundedWait(QCoro::Task<T> task, std::shared_ptr<BoundedWait<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->result.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->timedOut) co_return;
    state->timer.cancel();
    if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) resumeQueued(waiter);
}

template <typename T>
class BoundedWaitAwaiter {
public:
    BoundedWaitAwaiter(std::shared_ptr<BoundedWait<T>> state, Scheduler& scheduler, std::chrono::milliseconds bound)
        : m_state(std::move(state)), m_scheduler(&scheduler), m_bound(bound) {}

    bool await_ready() const noexcept { return m_state->done; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_state->waiter = handle;
        std::weak_ptr<BoundedWait<T>> weak = m_state;
        m_state->timer = m_scheduler->singleShot(m_bound, [weak] {
            const auto state = weak.lock();
            if (!state || state->done || state->timedOut) return;
            state->timedOut = true;
            if (const std::coroutine_handle<> waiter = std::exchange(state->waiter, {})) resumeQueued(waiter);
        });
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<BoundedWait<T>> m_state;
    Scheduler* m_scheduler;
    std::chrono::milliseconds m_bound;
};

}  // namespace detail

/// The value of `task`, or its exception rethrown; TimeoutException when `bound` of the
/// scheduler's time passes first.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, Scheduler& scheduler, std::chrono::milliseconds bound) {
    auto state = std::make_shared<detail::BoundedWait<T>>();
    detail::settleBoundedWait(std::move(task), state);
    detail::BoundedWaitAwaiter<T> waiting(state, scheduler, bound);
    co_await waiting;
    if (state->timedOut && !state->done)
        throw TimeoutException(QStringLiteral("still waiting after %1 ms").arg(bound.count()));
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
        T value = std::move(*state->result.value);
        co_return value;
    }
}

}  // namespace ostrel
