#pragma once

#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>

namespace ostrel {

/// Cancels requests from outside: a request given the token is aborted when cancel() is called
/// (and fails with a cancelled transport failure). Copies share one state; UI thread only.
class CancelToken {
public:
    CancelToken() : m_state(std::make_shared<State>()) {}

    void cancel();
    bool isCancelled() const { return m_state->cancelled; }

    /// Holds one callback registration and removes it when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { *this = std::move(other); }
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { reset(); }
        void reset();

    private:
        friend class CancelToken;
        std::weak_ptr<void> m_state;
        quint64 m_id = 0;
    };

    /// Runs `callback` once when the token is cancelled (at once when it already is), unless the
    /// subscription is dropped first.
    [[nodiscard]] Subscription onCancel(std::function<void()> callback) const;

private:
    struct State {
        bool cancelled = false;
        quint64 nextId = 1;
        std::map<quint64, std::function<void()>> callbacks;
    };
    std::shared_ptr<State> m_state;
};

}  // namespace ostrel
