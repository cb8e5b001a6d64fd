#pragma once

// This installation's identity towards the service: its device id, its registration, and the
// account's device list.
#include "app/core/services/device/device_list_item.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// This installation's device id: the stored "device_id", or a new UUID v4 stored first.
class DeviceIdProvider {
public:
    virtual ~DeviceIdProvider() = default;
    virtual QCoro::Task<QString> getDeviceId() = 0;
};

/// The service's answer to a device registration.
struct DeviceRegistrationResult {
    QString deviceId;
    friend bool operator==(const DeviceRegistrationResult&, const DeviceRegistrationResult&) = default;
};

/// Device registration with the service; failures are the REST client's exceptions.
class DeviceApi {
public:
    virtual ~DeviceApi() = default;
    /// Registers this device (with the push token when one is given and not empty) and completes
    /// with its id once the service accepted it.
    virtual QCoro::Task<DeviceRegistrationResult> registerDevice(std::optional<QString> pushToken = std::nullopt) = 0;
    /// Removes a device; failures are swallowed.
    virtual QCoro::Task<void> unregister(const QString& deviceId) = 0;
    /// The account's devices; a missing list is empty.
    virtual QCoro::Task<QList<DeviceListItem>> listMyDevices() = 0;
    /// Removes a device of the account; failures propagate.
    virtual QCoro::Task<void> removeDevice(const QString& deviceId) = 0;
};

/// Tracks whether this device finished registering, for code that must wait for it (the prekey
/// publisher).
class DeviceRegistrationCoordinator {
public:
    virtual ~DeviceRegistrationCoordinator() = default;
    virtual void reportRegistered() = 0;
    virtual void reportFailure(std::exception_ptr error) = 0;
    /// Completes at once when registered; otherwise waits for the registration in progress at
    /// most 10 s and then throws TimeoutException.
    virtual QCoro::Task<void> ensureRegistered() = 0;
};

}  // namespace ostrel
