#pragma once

// A result that many coroutines wait for: the single-flight token refresh, the device
// registration, a keyring probe. Waiters resume on a later turn of the event loop, never inside
// the call that completed it, and a bounded wait gives up on its own Scheduler timer.
//
// Keep the awaiter in a named variable (`auto waiting = done.wait(); co_await waiting;`): GCC 12
// may destroy a temporary awaiter of a co_await expression twice.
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
#include <vector>

namespace ostrel {

template <typename T>
class SharedCompletion {
    struct Waiter {
        std::coroutine_handle<> handle;
        bool resumed = false;
        bool timedOut = false;
    };
    struct Stored {
        std::optional<T> value;
    };
    struct State {
        bool done = false;
        std::conditional_t<std::is_void_v<T>, bool, Stored> result{};
        std::exception_ptr error;
        std::vector<std::shared_ptr<Waiter>> waiters;
    };

public:
    SharedCompletion() : m_state(std::make_shared<State>()) {}

    bool isDone() const { return m_state->done; }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    void resolve(U value) {
        if (m_state->done) return;
        m_state->result.value.emplace(std::move(value));
        finish();
    }
    template <typename U = T>
        requires std::is_void_v<U>
    void resolve() {
        if (m_state->done) return;
        finish();
    }
    void reject(std::exception_ptr error) {
        if (m_state->done) return;
        m_state->error = std::move(error);
        finish();
    }

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<State> state, Scheduler* scheduler, std::chrono::milliseconds timeout)
            : m_state(std::move(state)), m_scheduler(scheduler), m_timeout(timeout) {}
        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<> handle) {
            m_waiter = std::make_shared<Waiter>(Waiter{handle});
            m_state->waiters.push_back(m_waiter);
            if (!m_scheduler) return;
            std::weak_ptr<Waiter> weak = m_waiter;
            std::weak_ptr<State> weakState = m_state;
            m_timer = m_scheduler->singleShot(m_timeout, [weak, weakState] {
                auto waiter = weak.lock();
                if (!waiter || waiter->resumed) return;
                waiter->timedOut = true;
                if (auto state = weakState.lock()) std::erase(state->waiters, waiter);
                resumeLater(*waiter);
            });
        }
        T await_resume() {
            m_timer.cancel();
            if (m_waiter && m_waiter->timedOut)
                throw TimeoutException(QStringLiteral("still waiting after %1 ms").arg(m_timeout.count()));
            if (m_state->error) std::rethrow_exception(m_state->error);
            if constexpr (!std::is_void_v<T>) return *m_state->result.value;
        }

    private:
        std::shared_ptr<State> m_state;
        Scheduler* m_scheduler;
        std::chrono::milliseconds m_timeout;
        std::shared_ptr<Waiter> m_waiter;
        TimerHandle m_timer;
    };

    /// Waits for the outcome: its value, or its error rethrown.
    Awaiter wait() const { return Awaiter(m_state, nullptr, {}); }
    /// The same, giving up with TimeoutException after `timeout` on `scheduler`'s time.
    Awaiter waitFor(Scheduler& scheduler, std::chrono::milliseconds timeout) const {
        return Awaiter(m_state, &scheduler, timeout);
    }

private:
    static void resumeLater(Waiter& waiter) {
        waiter.resumed = true;
        const std::coroutine_handle<> handle = waiter.handle;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    void finish() {
        m_state->done = true;
        auto waiters = std::exchange(m_state->waiters, {});
        for (auto& waiter : waiters) {
            if (!waiter->resumed) resumeLater(*waiter);
        }
    }

    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
