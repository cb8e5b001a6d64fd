#pragma once

#include "app/core/services/device/device_list_item.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class DeviceRegistrationCoordinator;

/// Orders the user's devices: this device first, then by last-seen time, newest first (a missing
/// time counts as 0).
QList<DeviceListItem> sortMyDevices(QList<DeviceListItem> devices);

/// The user's devices, current device first; disposed when no page shows them.
extern const FutureProvider<QList<DeviceListItem>> myDevicesProvider;
/// This device's registration for the signed-in user, not yet registered when built; a new user
/// gets a new one, so nothing waits on another account's registration.
extern const Provider<std::shared_ptr<DeviceRegistrationCoordinator>> deviceRegistrationCoordinatorProvider;

/// Whether somebody is signed in; changes only when that flips.
extern const Provider<bool> isSignedInProvider;

/// How long device registration waits for the push set-up before registering without a token.
inline constexpr std::chrono::milliseconds pushTokenWaitLimit{8000};

/// Registers this device for the signed-in user, with the push token once the push set-up gave
/// one (waiting for it at most pushTokenWaitLimit), and reports the outcome to the coordinator.
/// None while nobody is signed in or when registration failed. Runs again for another user and
/// when the push set-up changes.
extern const FutureProvider<std::optional<DeviceRegistrationResult>> deviceRegistrationProvider;

/// The value of deviceAppReportProvider: there is nothing to report.
struct NoAppReport {
    friend bool operator==(const NoAppReport&, const NoAppReport&) = default;
};

/// Follows the signed-in flag and yields nothing: this platform reports no app state to the
/// service.
extern const FutureProvider<NoAppReport> deviceAppReportProvider;

}  // namespace ostrel
