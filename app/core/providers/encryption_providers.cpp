/*
 * Chains the encryption services on top of the REST client, the secure store and the preferences.
 * The key service client wraps the REST client and the bundle fetcher wraps the key service
 * client, so replacing the lowest one rebuilds those above it, and a new fetcher starts with a
 * cache of its own. The device id is the one asynchronous value here.
 */
#include "app/core/providers/encryption_providers.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_metadata_stamper.h"
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/network/api_key_service_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<std::shared_ptr<E2EESecureStorage>> e2eeSecureStorageProvider{
    QStringLiteral("e2eeSecureStorageProvider"), [](Ref& ref) -> std::shared_ptr<E2EESecureStorage> {
        return std::make_shared<KeychainE2EESecureStorage>(*ref.watch(secureStoreProvider));
    }};

const Provider<std::shared_ptr<KeyServiceClient>> keyServiceClientProvider{
    QStringLiteral("keyServiceClientProvider"), [](Ref& ref) -> std::shared_ptr<KeyServiceClient> {
        return std::make_shared<ApiKeyServiceClient>(*ref.watch(apiClientProvider));
    }};

const Provider<std::shared_ptr<BundleFetcher>> bundleFetcherProvider{
    QStringLiteral("bundleFetcherProvider"), [](Ref& ref) {
        return std::make_shared<BundleFetcher>(*ref.watch(keyServiceClientProvider), *ref.watch(schedulerProvider));
    }};

const FutureProvider<QString> resolvedDeviceIdProvider{
    QStringLiteral("resolvedDeviceIdProvider"), [](Ref ref) -> QCoro::Task<QString> {
        // The local shared pointer keeps the identity alive while the read is suspended.
        const std::shared_ptr<DeviceIdProvider> identity = *ref.watch(deviceIdentityProvider);
        auto read = identity->getDeviceId();
        co_return co_await std::move(read);
    }};

// Both watches go through the caller's Ref, so it is the calling provider that is rebuilt when the
// preferences or the bundle fetcher change.
std::shared_ptr<E2eeInboundStamper> makeE2eeInboundStamper(Ref& ref) {
    return std::make_shared<E2eeMetadataStamper>(*ref.watch(preferencesStoreProvider), *ref.watch(bundleFetcherProvider));
}

}  // namespace ostrel
