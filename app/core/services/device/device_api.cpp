/*
 * Carries out device registration, listing and removal as REST calls under "/devices".
 * Registration first gets the device id from the id provider and then posts it; the deletes put
 * the id they are given into the path, and the list is unpacked from the response envelope.
 */
#include "app/core/services/device/device_api.h"

#include "app/core/network/api_client.h"
#include "app/core/network/api_envelope.h"
#include "app/core/network/api_path.h"
#include "app/framework/json/json.h"

namespace ostrel {

RestDeviceApi::RestDeviceApi(std::shared_ptr<ApiClient> client, std::shared_ptr<DeviceIdProvider> deviceIds,
                             QString appVersion)
    : m_client(std::move(client)), m_deviceIds(std::move(deviceIds)), m_appVersion(std::move(appVersion)) {}

QCoro::Task<DeviceRegistrationResult> RestDeviceApi::registerDevice(std::optional<QString> pushToken) {
    // Owners may drop this object while a call runs; the call keeps what it needs.
    const std::shared_ptr<ApiClient> client = m_client;
    const QString appVersion = m_appVersion;
    // The last use of a member: the client and the version were copied before this wait, and the
    // rest works on locals.
    const QString deviceId = co_await m_deviceIds->getDeviceId();
    Json body{{"device_id", deviceId}, {"platform", platform}};
    if (!appVersion.isEmpty()) body["app_version"] = appVersion;
    if (pushToken && !pushToken->isEmpty()) body["push_token"] = *pushToken;
    // A failed post propagates, so a result means the call went through.
    co_await client->post(QStringLiteral("/devices"), std::move(body));
    co_return DeviceRegistrationResult{deviceId};
}

QCoro::Task<void> RestDeviceApi::unregister(const QString& deviceId) {
    const std::shared_ptr<ApiClient> client = m_client;
    // Built before the wait, as deviceId is a reference whose target the caller may drop while the
    // call is suspended.
    const QString path = apiPath({u"devices", deviceId});
    try {
        co_await client->deleteResource(path);
    } catch (...) {
        // Signing out does not wait for, or depend on, the service forgetting this device.
    }
}

QCoro::Task<QList<DeviceListItem>> RestDeviceApi::listMyDevices() {
    const std::shared_ptr<ApiClient> client = m_client;
    const JsonValue envelope = co_await client->get(QStringLiteral("/devices/me"));
    QList<DeviceListItem> devices;
    const Json* list = jsonArray(envelopeDataOrEmpty(*envelope), "devices");
    // A response without a "devices" array counts as no devices, not as an error.
    if (!list) co_return devices;
    for (const Json& element : *list) devices.append(DeviceListItem::fromJson(element));
    co_return devices;
}

QCoro::Task<void> RestDeviceApi::removeDevice(const QString& deviceId) {
    const std::shared_ptr<ApiClient> client = m_client;
    // Copies the id into the path before suspending, as unregister does.
    const QString path = apiPath({u"devices", deviceId});
    co_await client->deleteResource(path);
}

}  // namespace ostrel
