#pragma once

#include <coroutine>
#include <utility>
#include <vector>

namespace ostrel::test {

/// Holds coroutines that `co_await` it until release(), so a test can act while an asynchronous
/// step is still in flight. Awaiting an open gate does not suspend.
class Gate {
public:
    struct Awaiter {
        Gate& gate;
        bool await_ready() const noexcept { return gate.m_open; }
        void await_suspend(std::coroutine_handle<> handle) { gate.m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() { return Awaiter{*this}; }

    void release() {
        m_open = true;
        for (auto waiter : std::exchange(m_waiters, {})) waiter.resume();
    }
    bool hasWaiters() const { return !m_waiters.empty(); }

private:
    bool m_open = false;
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace ostrel::test
