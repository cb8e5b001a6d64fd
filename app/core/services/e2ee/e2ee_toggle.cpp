/*
 * Runs the encryption switch as a chain of awaited steps and reports failures as a result status.
 * Enabling sets the service's flag, races the key publication against a timer and turns the local
 * switch on only after the keys are out; a failure in the last two steps goes through a rollback.
 * Disabling clears the flag and the local switch in that order, without a rollback. Both
 * directions end with a reconnect, and both keep the shared publication mark in step with what was
 * done.
 */
#include "app/core/services/e2ee/e2ee_toggle.h"

#include "app/core/crypto/e2ee_remote_store.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/opk_refill_once.h"
#include "app/core/crypto/preference_e2ee_policy.h"
#include "app/core/crypto/prekey_publisher.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/prekey_publication_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <optional>

namespace ostrel {

namespace {

const Logger e2eeToggleLog(QStringLiteral("settings.e2ee"));

// Passed by value into the coroutines, so their frames share ownership of these services across
// every suspension.
struct Collaborators {
    std::shared_ptr<PreferenceE2EEPolicy> policy;
    std::shared_ptr<E2EERemoteStore> remote;
    std::shared_ptr<KeyServiceClient> client;
    std::shared_ptr<E2EESecureStorage> storage;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<DeviceRegistrationCoordinator> registration;
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<PrekeyPublication> publication;
};

Collaborators collaboratorsOf(ProviderContainer& container) {
    Collaborators c;
    // Only a PreferenceE2EEPolicy can be switched. With another policy the cast gives null, and
    // the throw ends the call before the service's flag is touched.
    c.policy = std::dynamic_pointer_cast<PreferenceE2EEPolicy>(*container.read(e2eePolicyProvider));
    if (!c.policy) throw AppException(QStringLiteral("the encryption policy of this session cannot be switched"));
    c.client = *container.read(keyServiceClientProvider);
    c.remote = std::make_shared<E2EERemoteStore>(c.client);
    c.storage = *container.read(e2eeSecureStorageProvider);
    c.clock = *container.read(clockProvider);
    c.registration = *container.read(deviceRegistrationCoordinatorProvider);
    c.scheduler = *container.read(schedulerProvider);
    c.publication = *container.read(prekeyPublicationProvider);
    return c;
}

/// Whichever comes first of the publication's end and the time limit.
struct PublishRace {
    // Resolved once, by the side that finishes first. That side fills in one of the fields below
    // beforehand; the later side sees isDone() and leaves them alone.
    SharedCompletion<void> settled;
    std::optional<JsonValue> reply;
    std::exception_ptr error;
    bool timedOut = false;
};

// Owns its publisher and a share of the race, because it may still be running after publishWithin
// has returned.
QCoro::Task<void> runPublication(PrekeyPublisher publisher, std::shared_ptr<PublishRace> race) {
    try {
        auto publish = publisher.publish();
        JsonValue reply = co_await std::move(publish);
        // A reply that arrives after the limit is dropped, as the waiter has already gone on with
        // timedOut.
        if (race->settled.isDone()) co_return;
        race->reply = std::move(reply);
    } catch (...) {
        // Nobody reads the race any more at this point, so the log is the only place where a late
        // error shows up.
        if (race->settled.isDone()) {
            e2eeToggleLog.w(QStringLiteral("key publication failed after the switch had given up on it"), std::current_exception());
            co_return;
        }
        race->error = std::current_exception();
    }
    // Comes after the fields are written, since the waiter reads them as soon as it resumes.
    race->settled.resolve();
}

/// The publication's reply, or nothing once `bound` passed on the scheduler's time. A publication
/// still running then goes on by itself and its outcome is dropped.
QCoro::Task<std::optional<JsonValue>> publishWithin(PrekeyPublisher publisher, std::shared_ptr<Scheduler> scheduler,
                                                    std::chrono::milliseconds bound) {
    auto race = std::make_shared<PublishRace>();
    // Armed before the publication starts, so the bound covers all of its work.
    TimerHandle limit = scheduler->singleShot(bound, [race] {
        if (race->settled.isDone()) return;
        race->timedOut = true;
        race->settled.resolve();
    });
    // Detached and not awaited, which lets the wait below end at the limit while the publication
    // is still running.
    fireAndForget(runPublication(std::move(publisher), race), QStringLiteral("crypto.prekey_publish"));
    auto waiting = race->settled.wait();
    co_await waiting;
    limit.cancel();
    if (race->timedOut) co_return std::nullopt;
    if (race->error) std::rethrow_exception(race->error);
    // Without a timeout or an error the race was settled by a reply, so the dereference is valid.
    co_return std::optional<JsonValue>(*race->reply);
}

/// Closes the realtime connection and opens it again, so the handshake announces the switch.
QCoro::Task<void> reconnect(ProviderContainer& container) {
    WsNotifier& ws = container.read(wsProvider);
    ws.disconnect();
    auto connecting = ws.connect();
    co_await std::move(connecting);
}

// Runs detached after the result was given, so it holds its own shares of both services and ends
// its failures in the log.
QCoro::Task<void> refillInBackground(std::shared_ptr<KeyServiceClient> client, std::shared_ptr<E2EESecureStorage> storage) {
    try {
        auto refill = refillOnetimePrekeysOnce(std::move(client), std::move(storage));
        co_await std::move(refill);
    } catch (...) {
        e2eeToggleLog.w(QStringLiteral("one-time prekey refill after enabling failed"), std::current_exception());
    }
}

/// After a failed enable: the service's flag goes back off, and the local switch too when it was
/// on (with a reconnect, so the handshake stops announcing encryption). Failures are logged; the
/// caller reports the original one.
QCoro::Task<void> rollBackEnable(ProviderContainer& container, Collaborators c) {
    // Also covers the case where publication succeeded and set the mark, but the local switch then
    // failed.
    c.publication->reset();
    try {
        auto remoteOff = c.remote->setEnabled(false);
        co_await std::move(remoteOff);
    } catch (...) {
        e2eeToggleLog.e(QStringLiteral("could not switch encryption back off on the service after a failed enable"),
                 std::current_exception());
    }
    // A separate try block, so the local switch is still put back when the service could not be
    // reached above.
    try {
        auto read = c.policy->isEnabled();
        const bool locallyOn = co_await std::move(read);
        // Usual when publication failed or timed out, since the local switch comes after it. With
        // the switch off there is nothing to undo and no reconnect is needed.
        if (!locallyOn) co_return;
        auto localOff = c.policy->setEnabled(false);
        co_await std::move(localOff);
        auto again = reconnect(container);
        co_await std::move(again);
    } catch (...) {
        e2eeToggleLog.e(QStringLiteral("could not switch encryption back off on this device after a failed enable"),
                 std::current_exception());
    }
}

QCoro::Task<E2eeToggleResult> turnOn(ProviderContainer& container, Collaborators c) {
    const IdentityKey identity(c.storage);
    PrekeyPublisher publisher(c.client, identity, SignedPrekey(c.storage, identity, c.clock), OneTimePrekey(c.storage),
                              c.registration);
    try {
        auto remoteOn = c.remote->setEnabled(true);
        co_await std::move(remoteOn);
    } catch (...) {
        // Returns without the rollback: no keys were published and the local switch was not
        // touched.
        co_return E2eeToggleResult{E2eeToggleStatus::enableFailed, 0, std::current_exception()};
    }

    // The outcome is carried out of the try block because C++ does not allow co_await inside a
    // catch handler, and the rollback has to be awaited.
    std::exception_ptr failure;
    bool timedOut = false;
    try {
        auto publish = publishWithin(std::move(publisher), c.scheduler, PrekeyPublisher::publishTimeout);
        const std::optional<JsonValue> published = co_await std::move(publish);
        // An empty optional means that the limit passed first; a failed publication throws instead
        // and lands in the catch below.
        timedOut = !published;
        if (!timedOut) {
            // Marked only once the reply is in, and before the local switch. If the switch throws,
            // the rollback clears the mark again.
            c.publication->markPublished();
            auto localOn = c.policy->setEnabled(true);
            co_await std::move(localOn);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (timedOut || failure) {
        if (timedOut) e2eeToggleLog.w(QStringLiteral("key publication did not finish within 15 s; encryption stays off"));
        else e2eeToggleLog.w(QStringLiteral("enabling failed; encryption stays off"), failure);
        auto rollBack = rollBackEnable(container, c);
        co_await std::move(rollBack);
        if (timedOut) co_return E2eeToggleResult{E2eeToggleStatus::enableTimeout, 0, nullptr};
        co_return E2eeToggleResult{E2eeToggleStatus::enableFailed, 0, failure};
    }

    try {
        auto again = reconnect(container);
        co_await std::move(again);
    } catch (...) {
        co_return E2eeToggleResult{E2eeToggleStatus::enableFailed, 0, std::current_exception()};
    }
    // Started last and not awaited, so a slow or failing refill neither delays nor changes the
    // enabled result.
    fireAndForget(refillInBackground(c.client, c.storage), QStringLiteral("settings.e2ee.refill"));
    // The count is the publisher's batch size and is not taken from the service's reply.
    co_return E2eeToggleResult{E2eeToggleStatus::enabled, PrekeyPublisher::batchSize, nullptr};
}

QCoro::Task<E2eeToggleResult> turnOff(ProviderContainer& container, Collaborators c) {
    // Dropped before the first await, so the mark is gone even if a later step fails.
    c.publication->reset();
    try {
        // A failed step skips those after it: when the service refuses, the local switch keeps its
        // value and the connection stays up.
        auto remoteOff = c.remote->setEnabled(false);
        co_await std::move(remoteOff);
        auto localOff = c.policy->setEnabled(false);
        co_await std::move(localOff);
        auto again = reconnect(container);
        co_await std::move(again);
    } catch (...) {
        co_return E2eeToggleResult{E2eeToggleStatus::disableFailed, 0, std::current_exception()};
    }
    co_return E2eeToggleResult{E2eeToggleStatus::disabled, 0, nullptr};
}

}  // namespace

QCoro::Task<E2eeToggleResult> setE2eeEnabled(ProviderContainer& container, bool enabled) {
    Collaborators c;
    // Gathering the services can throw too; the requested direction then picks the status, as
    // neither turnOn nor turnOff has run.
    try {
        c = collaboratorsOf(container);
    } catch (...) {
        co_return E2eeToggleResult{enabled ? E2eeToggleStatus::enableFailed : E2eeToggleStatus::disableFailed, 0,
                                   std::current_exception()};
    }
    if (enabled) {
        auto on = turnOn(container, std::move(c));
        co_return co_await std::move(on);
    }
    auto off = turnOff(container, std::move(c));
    co_return co_await std::move(off);
}

}  // namespace ostrel
