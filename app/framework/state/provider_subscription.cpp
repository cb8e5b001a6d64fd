/*
 * Closes the move-only handles: each empties itself first, then asks the container to drop the
 * listener or keep-alive if its target still exists.
 */
#include "app/framework/state/provider_subscription.h"

#include "app/framework/state/provider_container.h"

namespace ostrel {

ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept {
    if (this != &other) {
        close();
        m_entry = std::move(other.m_entry);
    }
    return *this;
}

void ProviderSubscription::close() {
    // The local copy keeps the entry alive through unsubscribe(), while a repeated close() finds
    // null and returns.
    const auto entry = std::move(m_entry);
    if (!entry || !entry->active) return;
    entry->active = false;
    if (const auto element = entry->element.lock(); element && element->m_container)
        element->m_container->unsubscribe(*element, entry);
}

bool ProviderSubscription::isActive() const { return m_entry && m_entry->active; }

KeepAliveLink& KeepAliveLink::operator=(KeepAliveLink&& other) noexcept {
    if (this != &other) {
        close();
        m_scope = std::move(other.m_scope);
    }
    return *this;
}

void KeepAliveLink::close() {
    // Emptied before the release, so one link never releases twice; an expired or unmounted scope
    // is skipped.
    const auto scope = std::exchange(m_scope, {}).lock();
    if (scope && scope->mounted) scope->container->releaseKeepAlive(*scope);
}

}  // namespace ostrel
