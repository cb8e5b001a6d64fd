#include "app/core/services/device/device_identity.h"

#include "app/core/utils/ulid.h"
#include "app/framework/prefs/preferences.h"

namespace ostrel {

PreferencesDeviceIdProvider::PreferencesDeviceIdProvider(std::shared_ptr<Preferences> preferences)
    : m_preferences(std::move(preferences)) {}

QString PreferencesDeviceIdProvider::deviceId() {
    if (const auto stored = m_preferences->getString(prefsKey); stored && !stored->isEmpty()) return *stored;
    const QString created = newUuidV4();
    m_preferences->setString(prefsKey, created);
    // The id names this installation towards the service from the first request on, so it is
    // on disk before anyone uses it.
    m_preferences->flush();
    return created;
}

QCoro::Task<QString> PreferencesDeviceIdProvider::getDeviceId() { co_return deviceId(); }

}  // namespace ostrel
