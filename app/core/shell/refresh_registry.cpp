/*
 * Keeps one refresh handler per location prefix and runs the handler that fits a location most
 * closely. Pages add and remove entries through a shared registry held by a provider, and a
 * refresh command awaits dispatch to learn whether a page took the job.
 */
#include "app/core/shell/refresh_registry.h"

#include <algorithm>

namespace ostrel {

void RefreshRegistry::registerHandler(const QString& prefix, HandlerRef handler) {
    m_handlers.insert(prefix, std::move(handler));
}

void RefreshRegistry::unregister(const QString& prefix, const HandlerRef& handler) {
    const auto it = m_handlers.constFind(prefix);
    if (it != m_handlers.cend() && it.value() == handler) m_handlers.erase(it);
}

QCoro::Task<bool> RefreshRegistry::dispatch(QString location) const {
    QStringList prefixes = m_handlers.keys();
    // Longest first, so the first match is the most specific: with "/chat" and "/chat/info"
    // registered, "/chat/info/7" runs only the latter.
    std::sort(prefixes.begin(), prefixes.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size() || (a.size() == b.size() && a < b); });
    for (const QString& prefix : prefixes) {
        if (!location.startsWith(prefix)) continue;
        // A copy: the page may unregister (and the registry drop) the handler while it runs.
        const HandlerRef handler = m_handlers.value(prefix);
        auto running = (*handler)();
        co_await std::move(running);
        co_return true;
    }
    co_return false;
}

const Provider<std::shared_ptr<RefreshRegistry>> refreshRegistryProvider(
    QStringLiteral("refreshRegistryProvider"), [](Ref&) { return std::make_shared<RefreshRegistry>(); });

}  // namespace ostrel
