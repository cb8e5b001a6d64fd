/*
 * Keeps callbacks in a state shared by token copies, under ids that subscriptions remember.
 * Subscriptions hold the state weakly, so one may outlive the last token.
 */
#include "app/core/network/cancel_token.h"

namespace ostrel {

void CancelToken::cancel() {
    if (m_state->cancelled) return;
    // Set before the callbacks run, so a nested cancel() returns at once.
    m_state->cancelled = true;
    // A callback may drop other subscriptions, so take the list first.
    auto callbacks = std::exchange(m_state->callbacks, {});
    for (auto& [id, callback] : callbacks) callback();
}

CancelToken::Subscription CancelToken::onCancel(std::function<void()> callback) const {
    Subscription subscription;
    if (m_state->cancelled) {
        callback();
        return subscription;
    }
    const quint64 id = m_state->nextId++;
    m_state->callbacks.emplace(id, std::move(callback));
    subscription.m_state = m_state;
    subscription.m_id = id;
    return subscription;
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Withdraws the callback held so far; overwriting its id would leave it registered with no
        // owner.
        reset();
        m_state = std::move(other.m_state);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void CancelToken::Subscription::reset() {
    if (auto state = std::static_pointer_cast<State>(m_state.lock())) state->callbacks.erase(m_id);
    m_state.reset();
    m_id = 0;
}

}  // namespace ostrel
