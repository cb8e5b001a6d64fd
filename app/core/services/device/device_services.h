#pragma once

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

/// The encryption state of a listed device.
struct DeviceE2eeInfo {
    bool registered = false;
    QString ikFingerprint;
    friend bool operator==(const DeviceE2eeInfo&, const DeviceE2eeInfo&) = default;
};

/// One of the account's devices as the service lists them.
struct DeviceListItem {
    QString deviceId;
    /// "unknown" when the service gives none.
    QString platform = QStringLiteral("unknown");
    QString appVersion;
    QString registeredAt;
    QString lastSeenAt;
    bool isCurrent = false;
    DeviceE2eeInfo e2ee;
    friend bool operator==(const DeviceListItem&, const DeviceListItem&) = default;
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
    virtual QCoro::Task<DeviceRegistrationResult> registerDevice(std::optional<QString> pushToken = std::nullopt) = 0;
    virtual QCoro::Task<void> unregister(const QString& deviceId) = 0;
    virtual QCoro::Task<QList<DeviceListItem>> listMyDevices() = 0;
};

/// Tracks whether this device finished registering.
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
