#include "app/core/providers/device_providers.h"

#include "app/core/providers/api_client_provider.h"
#include "app/core/services/device/device_registration_coordinator.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/time/time_providers.h"

#include <algorithm>

namespace ostrel {

QList<DeviceListItem> sortMyDevices(QList<DeviceListItem> devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const DeviceListItem& a, const DeviceListItem& b) {
        if (a.isCurrent != b.isCurrent) return a.isCurrent;
        return a.lastSeenAtMs.value_or(0) > b.lastSeenAtMs.value_or(0);
    });
    return devices;
}

const FutureProvider<QList<DeviceListItem>> myDevicesProvider{
    QStringLiteral("myDevicesProvider"),
    [](Ref ref) -> QCoro::Task<QList<DeviceListItem>> {
        const std::shared_ptr<DeviceApi> api = *ref.watch(deviceApiProvider);
        if (!api) co_return QList<DeviceListItem>{};
        auto task = api->listMyDevices();
        QList<DeviceListItem> devices = co_await std::move(task);
        co_return sortMyDevices(std::move(devices));
    },
    ProviderOptions{.autoDispose = true}};

const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider{
    QStringLiteral("deviceRegistrationCoordinatorProvider"), [](Ref& ref) -> std::shared_ptr<DeviceRegistrationCoordinator> {
        return std::make_shared<RegistrationCoordinator>(*ref.read(schedulerProvider));
    }};

}  // namespace ostrel
