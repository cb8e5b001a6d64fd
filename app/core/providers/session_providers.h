#pragma once

// What the signed-in session rests on: where the service is, the secure store with the session
// tokens, and this installation's device id.
#include "app/core/network/service_endpoints.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class DeviceIdProvider;
class SecureStore;
class SessionTokens;

/// The process's endpoints (the environment's origins); tests override it with the stand-in
/// service's address.
extern const Provider<ServiceEndpoints> serviceEndpointsProvider;
/// The secure store over the preferences store, with the environment's backend setting. It opens
/// on first use.
extern const Provider<std::shared_ptr<SecureStore>> secureStoreProvider;
/// The session tokens in the secure store; accessToken() is the one accessor for the current
/// access token.
extern const Provider<std::shared_ptr<SessionTokens>> sessionTokensProvider;
/// The device id kept in the preferences store.
extern const Provider<std::shared_ptr<DeviceIdProvider>> deviceIdentityProvider;

}  // namespace ostrel
