/*
 * Assembles the envelope builder from the current user, session manager, key service client,
 * scheduler, clock and device id. The device id is resolved asynchronously and last, after the
 * checks that can end the run early. A run lacking a required part finishes with a null pointer
 * instead of an error, so readers must test the result.
 */
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const FutureProvider<std::shared_ptr<EncryptedEnvelopeBuilder>> encryptedEnvelopeBuilderAsyncProvider{
    QStringLiteral("encryptedEnvelopeBuilderAsyncProvider"), [](Ref ref) -> QCoro::Task<std::shared_ptr<EncryptedEnvelopeBuilder>> {
        // These five are watched ahead of the early return, so the same ones are watched whether
        // or not a user is present.
        const QString userId = *ref.watch(currentUserIdProvider);
        const std::shared_ptr<SessionManager> sessions = *ref.watch(sessionManagerProvider);
        const std::shared_ptr<KeyServiceClient> client = *ref.watch(keyServiceClientProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        const std::shared_ptr<const Clock> clock = *ref.watch(clockProvider);
        if (userId.isEmpty() || !sessions) co_return std::shared_ptr<EncryptedEnvelopeBuilder>();
        auto readDevice = ref.future(resolvedDeviceIdProvider);
        const QString deviceId = co_await std::move(readDevice);
        if (deviceId.isEmpty()) co_return std::shared_ptr<EncryptedEnvelopeBuilder>();
        // Each run makes a new BundleFetcher, so bundles held by an earlier builder's fetcher are
        // not carried over.
        co_return std::make_shared<EncryptedEnvelopeBuilder>(std::make_shared<BundleFetcher>(client, scheduler), sessions,
                                                             userId, deviceId, clock);
    }};

}  // namespace ostrel
