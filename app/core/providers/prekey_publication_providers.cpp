/*
 * Ties the key publication to the container, mirrors its state for the interface, and runs the
 * publishing steps after a connect. The publication is the shared object: the notifier copies its
 * state on each change signal, and the connect routine drives it by ensuring publication or
 * resetting it. Publishing has to succeed before one-time prekeys are refilled.
 */
#include "app/core/providers/prekey_publication_providers.h"

#include "app/core/crypto/opk_refill_once.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/framework/logging/logger.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

const Logger keepKeysLog(QStringLiteral("crypto.prekey_publication"));

}  // namespace

// The user id is watched only for its effect: its value is unused, but a change of user must give
// a new publication, not one carrying the previous user's state.
const Provider<std::shared_ptr<PrekeyPublication>> prekeyPublicationProvider{
    QStringLiteral("prekeyPublicationProvider"), [](Ref& ref) -> std::shared_ptr<PrekeyPublication> {
        (void)ref.watch(currentUserIdProvider);
        return std::make_shared<PrekeyPublication>(PrekeyPublication::Parts{
            *ref.watch(keyServiceClientProvider), *ref.watch(e2eeSecureStorageProvider), *ref.watch(clockProvider),
            *ref.watch(deviceRegistrationCoordinatorProvider), *ref.watch(schedulerProvider)});
    }};

// The base class is initialized before the members, so the state is read from the parameter before
// the pointer is moved into the member.
PrekeyPublicationNotifier::PrekeyPublicationNotifier(std::shared_ptr<PrekeyPublication> publication)
    : Notifier(publication->state()), m_publication(std::move(publication)) {
    // With the notifier as context object, the connection ends when the notifier is destroyed,
    // even if the publication lives on elsewhere.
    QObject::connect(m_publication.get(), &PrekeyPublication::changed, this,
                     [this] { setState(m_publication->state()); });
}

const NotifierProvider<PrekeyPublicationNotifier> prekeyPublicationStateProvider{
    QStringLiteral("prekeyPublicationStateProvider"), [](Ref& ref) {
        return std::make_unique<PrekeyPublicationNotifier>(*ref.watch(prekeyPublicationProvider));
    }};

QCoro::Task<void> keepKeysPublished(std::shared_ptr<PrekeyPublication> publication,
                                    std::shared_ptr<KeyServiceClient> client, std::shared_ptr<E2EESecureStorage> storage,
                                    bool enabled) {
    if (!enabled) {
        // A later call with encryption on then starts from the reset state.
        publication->reset();
        co_return;
    }
    auto publishing = publication->ensurePublished();
    // Without published keys a stock of one-time prekeys is of no use to anyone (and would be
    // uploaded under no identity). The failure is in the publication's state; a successful retry
    // publishes a first batch, and the next connect tops it up.
    if (!co_await std::move(publishing)) co_return;
    // A failed refill is logged and goes no further: the keys are already published at this point,
    // so the caller still sees the connect step finish normally.
    try {
        auto refill = refillOnetimePrekeysOnce(std::move(client), std::move(storage));
        co_await std::move(refill);
    } catch (...) {
        keepKeysLog.w(QStringLiteral("one-time prekey refill failed"), std::current_exception());
    }
}

}  // namespace ostrel
