/*
 * Builds the session's services as a chain: the preferences store feeds the secure store, and the
 * secure store feeds the session tokens. Each builder watches what it depends on, so an override
 * further up, such as another preferences store in a test, reaches everything built on it. The
 * endpoints depend on no other provider.
 */
#include "app/core/providers/session_providers.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/session_tokens.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/device/device_identity.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<ServiceEndpoints> serviceEndpointsProvider{QStringLiteral("serviceEndpointsProvider"),
                                                          [](Ref&) { return Env::endpoints(); }};

const Provider<std::shared_ptr<SecureStore>> secureStoreProvider{
    QStringLiteral("secureStoreProvider"), [](Ref& ref) {
        return std::make_shared<SecureStore>(*ref.watch(preferencesStoreProvider), *ref.watch(schedulerProvider),
                                             SecureStore::Options::fromEnvironment());
    }};

const Provider<std::shared_ptr<SessionTokens>> sessionTokensProvider{
    QStringLiteral("sessionTokensProvider"),
    [](Ref& ref) { return std::make_shared<SessionTokens>(*ref.watch(secureStoreProvider)); }};

const Provider<std::shared_ptr<DeviceIdProvider>> deviceIdentityProvider{
    QStringLiteral("deviceIdentityProvider"), [](Ref& ref) -> std::shared_ptr<DeviceIdProvider> {
        // Takes the preferences directly, so the device id does not depend on the secure store
        // being available.
        return std::make_shared<PreferencesDeviceIdProvider>(*ref.watch(preferencesStoreProvider));
    }};

}  // namespace ostrel
