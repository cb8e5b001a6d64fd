/*
 * Sends one JSON payload to one device of the signed-in user. The encryption policy picks the
 * path: either the target's key bundle is looked up and the payload encrypted for it, or a
 * plaintext envelope is built with this device's id and the current time. Both paths end in the
 * same uplink call, whose outcome becomes the result.
 */
#include "app/core/services/history_sync/history_transit_send.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/connection_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/time_providers.h"

#include <algorithm>

namespace ostrel {

namespace {

// Any outcome other than `failed` counts as having left. Without a connection object the answer is
// false.
bool historyUplinkLeft(const Ref& ref, const Envelope& envelope) {
    WsNotifier* ws = *ref.read(wsSendApiProvider);
    return ws && ws->sendUplink(envelope) != UplinkOutcome::failed;
}

}  // namespace

// The parameters are taken by value because the coroutine still needs them after its waits, when
// the caller's arguments may be gone.
QCoro::Task<bool> sendHistoryTransitEnvelope(Ref ref, Json payload, QString targetDeviceId) {
    const QString userId = *ref.read(currentUserIdProvider);
    if (userId.isEmpty()) co_return false;
    const std::shared_ptr<E2EEPolicy> policy = *ref.read(e2eePolicyProvider);
    bool encrypted = false;
    if (policy) {
        auto asking = policy->isEnabled();
        encrypted = co_await std::move(asking);
    }
    if (encrypted) {
        auto loadingBuilder = ref.future(encryptedEnvelopeBuilderAsyncProvider);
        const std::shared_ptr<EncryptedEnvelopeBuilder> builder = co_await std::move(loadingBuilder);
        const std::shared_ptr<BundleFetcher> bundles = *ref.read(bundleFetcherProvider);
        // Gives up instead of going on to the plaintext path below: once encryption is on, the
        // payload must not leave readable.
        if (!builder || !bundles) co_return false;
        // The fetch is for the user's own account, and the target is then picked from that list by
        // device id.
        auto fetching = bundles->fetch(userId);
        const QList<PrekeyBundle> own = co_await std::move(fetching);
        const auto target = std::find_if(own.begin(), own.end(),
                                         [&](const PrekeyBundle& bundle) { return bundle.deviceId == targetDeviceId; });
        // Keys that are not vouched for are never encrypted for, as with a chat message.
        if (target == own.end() || !target->isTrusted()) co_return false;
        auto building = builder->buildHistoryTransit(std::move(payload), *target);
        const Envelope envelope = co_await std::move(building);
        co_return historyUplinkLeft(ref, envelope);
    }
    auto resolvingDevice = ref.future(resolvedDeviceIdProvider);
    const QString deviceId = co_await std::move(resolvingDevice);
    const qint64 nowMs = (*ref.read(clockProvider))->nowMs();
    co_return historyUplinkLeft(ref, buildPlaintextHistoryTransit(payload, deviceId, userId, targetDeviceId, nowMs));
}

// The returned function holds its own copy of `ref`, so it can be kept after this call returns.
HistoryTransitSend historyTransitSendOver(Ref ref) {
    return [ref](Json payload, QString targetDeviceId) {
        return sendHistoryTransitEnvelope(ref, std::move(payload), std::move(targetDeviceId));
    };
}

}  // namespace ostrel
