/*
 * Keeps an in-memory picture of the configured services and their usage, backed by a shared store.
 * save and forget write to the store and then run refresh, which rereads everything, so the state
 * follows what was stored and not what was passed in. update goes through save.
 */
#include "app/features/local_agents/logic/api_service_provider.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

std::optional<ApiServiceConfig> ApiServiceState::configFor(const QString& id) const {
    // A linear search, because the list is kept in file order and not keyed.
    for (const auto& [key, config] : configs) {
        if (key == id) return config;
    }
    return std::nullopt;
}

ApiUsageDay ApiServiceState::usageFor(const QString& id) const { return usage.value(id, ApiUsageDay{}); }

ApiServiceNotifier::ApiServiceNotifier(std::shared_ptr<ApiServiceStore> store) : m_store(std::move(store)) {}

QCoro::Task<void> ApiServiceNotifier::refresh() {
    // Taken before the first co_await: the notifier may be destroyed while suspended, and the
    // local pointer keeps the store alive until then.
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ApiServiceStore> store = m_store;
    ApiServiceState next;
    next.configs = co_await store->readAll();
    for (const auto& entry : next.configs) {
        const QString id = entry.first;
        const ApiUsageDay day = co_await store->usage(id);
        next.usage.insert(id, day);
    }
    if (!alive) co_return;
    // Published once after all reads, so listeners never see configs without their usage.
    setState(std::move(next));
}

QCoro::Task<void> ApiServiceNotifier::save(QString id, ApiServiceConfig config) {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ApiServiceStore> store = m_store;
    co_await store->write(id, std::move(config));
    if (!alive) co_return;
    co_await refresh();
}

QCoro::Task<void> ApiServiceNotifier::forget(QString id) {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<ApiServiceStore> store = m_store;
    co_await store->remove(id);
    if (!alive) co_return;
    co_await refresh();
}

QCoro::Task<void> ApiServiceNotifier::update(QString id, std::optional<qint64> dailyTokenCap,
                                             std::optional<QString> displayName) {
    const std::optional<ApiServiceConfig> config = state().configFor(id);
    // The id is looked up in the loaded state, so before the first refresh finishes nothing is
    // changed.
    if (!config) co_return;
    co_await save(id, config->copyWith({.dailyTokenCap = dailyTokenCap, .displayName = displayName}));
}

const NotifierProvider<ApiServiceNotifier> apiServiceConfigProvider{
    QStringLiteral("apiServiceConfigProvider"), [](Ref& ref) {
        auto notifier = std::make_unique<ApiServiceNotifier>(*ref.watch(apiServiceStoreProvider));
        // Not awaited: the notifier is returned at once and its state fills in later.
        fireAndForget(notifier->refresh(), QStringLiteral("api_services.refresh"));
        return notifier;
    }};

}  // namespace ostrel
