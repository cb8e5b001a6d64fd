#pragma once

// The signed-in user's encryption collaborators: the key store, the key service, the peer bundle
// cache and this device's resolved id.

#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

namespace ostrel {

class BundleFetcher;
class E2eeInboundStamper;
class E2EESecureStorage;
class KeyServiceClient;

extern const Provider<std::shared_ptr<E2EESecureStorage>> e2eeSecureStorageProvider;
extern const Provider<std::shared_ptr<KeyServiceClient>> keyServiceClientProvider;
/// A bundle cache of its own over the REST client's connection.
extern const Provider<std::shared_ptr<BundleFetcher>> bundleFetcherProvider;
/// This device's id, once the device identity has it.
extern const FutureProvider<QString> resolvedDeviceIdProvider;
/// The stamper of received messages over the preferences and bundleFetcherProvider's cache (for
/// e2eeInboundStamperProvider).
std::shared_ptr<E2eeInboundStamper> makeE2eeInboundStamper(Ref& ref);

}  // namespace ostrel
