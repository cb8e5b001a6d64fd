/*
 * Assembles the encryption policy, the decrypting pipeline and the session manager from the key
 * store, the key service, the database and the user id. Each is built anew when something it
 * watches is replaced. Their callbacks capture shared pointers by value, never the Ref, so they
 * can still run after the build that made them has returned. The session manager depends on an
 * open database and starts a clean-up of its own while it is being built.
 */
#include "app/core/providers/e2ee_providers.h"

#include "app/core/crypto/decrypt_pipeline.h"
#include "app/core/crypto/e2ee_decrypt_pipeline.h"
#include "app/core/crypto/e2ee_remote_store.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/network/api_client.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/device/device_services.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

// A separate coroutine with the pointer as a by-value parameter: its frame owns the identity until
// the read ends. Were the capturing lambda itself the coroutine, its captures would vanish with
// the closure, possibly in the middle of the read.
QCoro::Task<QString> readDeviceId(std::shared_ptr<DeviceIdProvider> identity) {
    auto read = identity->getDeviceId();
    co_return co_await std::move(read);
}

}  // namespace

const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider{
    QStringLiteral("e2eePolicyProvider"), [](Ref& ref) -> std::shared_ptr<E2EEPolicy> {
        const std::shared_ptr<KeyServiceClient> client = *ref.watch(keyServiceClientProvider);
        const std::shared_ptr<ApiClient> api = *ref.watch(apiClientProvider);
        const std::shared_ptr<E2EESecureStorage> storage = *ref.watch(e2eeSecureStorageProvider);
        const std::shared_ptr<PrekeyPublication> publication = *ref.watch(prekeyPublicationProvider);
        // Every connect, which follows start-up and sign-in and reads the user's flag afresh,
        // makes sure this device's keys are on the service while encryption is on.
        PreferenceE2EEPolicy::ConnectDuty keepPublished = [publication, client, storage](bool enabled) {
            return keepKeysPublished(publication, client, storage, enabled);
        };
        // The token check asks the client each time it is called, so a token obtained after the
        // policy was built counts too. A missing client counts as having no token.
        return std::make_shared<PreferenceE2EEPolicy>(
            *ref.watch(preferencesStoreProvider),
            std::make_shared<E2EERemoteStore>(client, [api] { return api && api->accessToken().has_value(); }),
            std::move(keepPublished));
    }};

const Provider<std::shared_ptr<DecryptPipeline>> decryptPipelineProvider{
    QStringLiteral("decryptPipelineProvider"), [](Ref& ref) -> std::shared_ptr<DecryptPipeline> {
        const std::shared_ptr<DeviceIdProvider> identity = *ref.watch(deviceIdentityProvider);
        // The user id is fixed at build time and a new one gives a new pipeline. The device id is
        // handed over as a function because reading it is asynchronous and this build cannot wait.
        return std::make_shared<E2eeDecryptPipeline>(*ref.watch(currentUserIdProvider),
                                                     [identity] { return readDeviceId(identity); });
    }};

const Provider<std::shared_ptr<SessionManager>> sessionManagerProvider{
    QStringLiteral("sessionManagerProvider"), [](Ref& ref) -> std::shared_ptr<SessionManager> {
        const DatabaseHandle database = currentDatabase(ref.watch(appDatabaseProvider));
        // Watching the database provider means this runs again once a database is there; until
        // then callers get null and have to check for it.
        if (!database) return nullptr;
        auto sessions = std::make_shared<SessionManager>(database, *ref.watch(e2eeSecureStorageProvider), *ref.watch(clockProvider));
        // A one-time prekey whose removal an earlier run could not finish is removed at start.
        fireAndForget(sessions->retryPendingRemovals(), QStringLiteral("crypto.opk_retire"));
        // The clean-up is not awaited, so callers may already use the manager while removals are
        // still running.
        return sessions;
    }};

}  // namespace ostrel
