/*
 * Works out the encryption status of a direct chat from two facts: whether this side can encrypt
 * and whether the peer has key bundles. The provider gathers both asynchronously and leaves the
 * decision to a pure function. While it is alive, a one-shot timer invalidates it after each
 * interval, and the next run sets a new timer.
 */
#include "app/core/providers/chat_encryption_status_provider.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<std::chrono::milliseconds> bannerRefreshIntervalProvider{
    QStringLiteral("bannerRefreshIntervalProvider"), [](Ref&) { return std::chrono::milliseconds(15000); }};

// For an agent peerOn is ignored: selfOn alone decides between unavailable and hidden. For other
// peers, selfOn false with peerOn true gives peerOnSelfOff, and both false gives hidden.
ChatEncryptionStatus chatEncryptionStatusFor(bool peerIsAgent, bool selfOn, bool peerOn) {
    if (peerIsAgent) return selfOn ? ChatEncryptionStatus::unavailable : ChatEncryptionStatus::hidden;
    if (selfOn) return peerOn ? ChatEncryptionStatus::encrypted : ChatEncryptionStatus::selfOnPeerOff;
    return peerOn ? ChatEncryptionStatus::peerOnSelfOff : ChatEncryptionStatus::hidden;
}

const FutureProviderFamily<ChatEncryptionStatus, ChatEncryptionKey> chatEncryptionStatusProvider{
    QStringLiteral("chatEncryptionStatusProvider"),
    [](Ref ref, ChatEncryptionKey key) -> QCoro::Task<ChatEncryptionStatus> {
        const std::shared_ptr<BundleFetcher> bundles = *ref.watch(bundleFetcherProvider);
        const std::shared_ptr<E2EEPolicy> policy = *ref.watch(e2eePolicyProvider);
        // Encryption works here only once this device's keys are on the service: until then no
        // peer can encrypt for it, whatever the switch says.
        const bool keysPublished = ref.watch(prekeyPublicationStateProvider).state().status ==
                                   PrekeyPublicationStatus::published;
        const std::chrono::milliseconds interval = *ref.watch(bannerRefreshIntervalProvider);
        // An interval of 0 or less sets no timer, so the status changes only when a watched
        // provider does.
        if (interval.count() > 0) {
            const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
            const QString peer = key.peerUserId;
            TimerHandle timer = scheduler->singleShot(interval, [ref, bundles, peer] {
                // The peer's bundles are invalidated before the provider, so that the new run does
                // not answer from the old lookup.
                bundles->invalidate(peer);
                ref.invalidateSelf();
            });
            // Cancelling on dispose keeps a timer from an earlier run from firing into a later
            // one.
            ref.onDispose([timer]() mutable { timer.cancel(); });
        }
        auto readSelf = policy->isEnabled();
        // Both must hold: a policy that is on still counts as off until the keys are published.
        const bool selfOn = co_await std::move(readSelf) && keysPublished;
        bool peerOn = false;
        // Agents skip the bundle lookup, since their status does not depend on it.
        if (!key.peerIsAgent) {
            auto readPeer = bundles->hasAnyBundle(key.peerUserId);
            peerOn = co_await std::move(readPeer);
        }
        co_return chatEncryptionStatusFor(key.peerIsAgent, selfOn, peerOn);
    },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
