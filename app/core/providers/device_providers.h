#pragma once

#include "app/core/services/device/device_list_item.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <memory>

namespace ostrel {

class DeviceRegistrationCoordinator;

/// Orders the user's devices: this device first, then by last-seen time, newest first (a missing
/// time counts as 0).
QList<DeviceListItem> sortMyDevices(QList<DeviceListItem> devices);

/// The user's devices, current device first; disposed when no page shows them.
extern const FutureProvider<QList<DeviceListItem>> myDevicesProvider;
/// This device's registration, not yet registered when built.
extern const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider;

}  // namespace ostrel
