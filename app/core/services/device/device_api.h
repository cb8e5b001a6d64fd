#pragma once

#include "app/core/services/device/device_services.h"

#include <memory>

namespace ostrel {

class ApiClient;

/// The device routes of the user's REST client.
class RestDeviceApi final : public DeviceApi {
public:
    /// The platform this build registers as.
    static inline const QString platform = QStringLiteral("linux");

    /// `appVersion` is the version the registration reports; empty leaves it out.
    RestDeviceApi(std::shared_ptr<ApiClient> client, std::shared_ptr<DeviceIdProvider> deviceIds, QString appVersion);

    /// POST "/devices" {"device_id", "platform", "app_version"?, "push_token"?}.
    QCoro::Task<DeviceRegistrationResult> registerDevice(std::optional<QString> pushToken = std::nullopt) override;
    /// DELETE "/devices/" + id; failures are swallowed.
    QCoro::Task<void> unregister(const QString& deviceId) override;
    /// GET "/devices/me"; elements that are no valid device fail the whole list.
    QCoro::Task<QList<DeviceListItem>> listMyDevices() override;
    /// DELETE "/devices/" + id; failures propagate.
    QCoro::Task<void> removeDevice(const QString& deviceId) override;

private:
    std::shared_ptr<ApiClient> m_client;
    std::shared_ptr<DeviceIdProvider> m_deviceIds;
    QString m_appVersion;
};

}  // namespace ostrel
