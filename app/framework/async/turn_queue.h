#pragma once

#include "app/framework/async/event_loop.h"

#include <QObject>
#include <QPointer>
#include <coroutine>
#include <deque>
#include <memory>

namespace ostrel {

/// Coroutines that must not overlap take turns here, in the order they asked:
///
///     auto waiting = queue.wait();  // a named awaiter: GCC 12 mishandles awaiter temporaries
///     co_await waiting;
///     const TurnQueue::Turn turn(queue);
///
/// Destroying the Turn hands the turn straight to the next waiter, resumed on a later turn of the
/// event loop while `context` lives, or frees it.
class TurnQueue {
    struct State {
        bool taken = false;
        std::deque<std::coroutine_handle<>> waiting;
        QPointer<QObject> context;
    };

public:
    explicit TurnQueue(QObject* context) : m_state(std::make_shared<State>()) { m_state->context = context; }

    struct Wait {
        State* state;
        bool await_ready() const noexcept {
            if (state->taken) return false;
            state->taken = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) const { state->waiting.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{m_state.get()}; }

    /// Held while a coroutine has its turn; it outlives the queue safely.
    class Turn {
    public:
        explicit Turn(const TurnQueue& queue) : m_state(queue.m_state) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            if (m_state->waiting.empty()) {
                m_state->taken = false;
                return;
            }
            // The turn stays taken: it goes to the next coroutine in line.
            const std::coroutine_handle<> next = m_state->waiting.front();
            m_state->waiting.pop_front();
            if (m_state->context) postMicrotask(m_state->context, [next] { next.resume(); });
        }

    private:
        std::shared_ptr<State> m_state;
    };

private:
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
