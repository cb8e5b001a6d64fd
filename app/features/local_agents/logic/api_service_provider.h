#pragma once

// The configured model services and their usage today, as the agents page shows them.
#include "app/core/services/local_agent/api_service_config.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"

#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <utility>

namespace ostrel {

struct ApiServiceState {
    /// In file order.
    QList<std::pair<QString, ApiServiceConfig>> configs;
    QHash<QString, ApiUsageDay> usage;

    std::optional<ApiServiceConfig> configFor(const QString& id) const;
    /// The empty day when the service has no usage.
    ApiUsageDay usageFor(const QString& id) const;
    friend bool operator==(const ApiServiceState&, const ApiServiceState&) = default;
};

class ApiServiceNotifier final : public Notifier<ApiServiceState> {
public:
    explicit ApiServiceNotifier(std::shared_ptr<ApiServiceStore> store);

    /// Rereads every configuration and its usage; a failure leaves the previous state.
    QCoro::Task<void> refresh();
    QCoro::Task<void> save(QString id, ApiServiceConfig config);
    QCoro::Task<void> forget(QString id);
    /// Changes the cap and the name of a configured service; nothing for an unknown id.
    QCoro::Task<void> update(QString id, std::optional<qint64> dailyTokenCap, std::optional<QString> displayName);

private:
    std::shared_ptr<ApiServiceStore> m_store;
};

/// Starts empty and refreshes at once.
extern const NotifierProvider<ApiServiceNotifier> apiServiceConfigProvider;

}  // namespace ostrel
