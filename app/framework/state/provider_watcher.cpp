#include "app/framework/state/provider_watcher.h"

#include "app/framework/logging/logger.h"
#include "app/framework/async/event_loop.h"

namespace ostrel {

ProviderWatcher::ProviderWatcher(ProviderContainer& container, std::function<void()> onUpdate, QObject* parent)
    : QObject(parent), m_container(container), m_onUpdate(std::move(onUpdate)) {}

ProviderWatcher::~ProviderWatcher() = default;

void ProviderWatcher::beginPass() {
    // Subscriptions of the last pass stay open until this one ends, so a provider watched again
    // never loses its last listener in between (which would let an auto-dispose provider go).
    for (auto& [provider, subscription] : m_current) m_previous.insert_or_assign(provider, std::move(subscription));
    m_current.clear();
}

void ProviderWatcher::endPass() { m_previous.clear(); }

void ProviderWatcher::requestUpdate() {
    if (m_updatePending) return;
    m_updatePending = true;
    postMicrotask(this, [this] {
        if (!m_updatePending) return;
        m_updatePending = false;
        try {
            m_onUpdate();
        } catch (...) {
            static const Logger logger(QStringLiteral("state"));
            logger.w(QStringLiteral("a watcher's update failed"), std::current_exception());
        }
    });
}

}  // namespace ostrel
