#pragma once

#include "app/core/services/device/device_services.h"

#include <memory>

namespace ostrel {

class Preferences;

/// The device id kept in the app-wide preferences under "device_id": created on first use as a
/// random UUID v4 and never changed afterwards.
class PreferencesDeviceIdProvider final : public DeviceIdProvider {
public:
    static inline const QString prefsKey = QStringLiteral("device_id");

    explicit PreferencesDeviceIdProvider(std::shared_ptr<Preferences> preferences);

    /// The stored id, or a new one stored first.
    QString deviceId();
    QCoro::Task<QString> getDeviceId() override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

}  // namespace ostrel
