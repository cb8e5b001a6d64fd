/*
 * Checks whether the service's device list already carries this device's identity fingerprint,
 * uploads the keys when it does not, and retries failures on a timer. ensurePublished starts a Run
 * or joins the one in m_running; attempt drives it under a time limit, and finish turns the result
 * into state, a planned retry and the answer for the waiting callers. markPublished and reset
 * raise m_epoch, and a run begun under an older value no longer changes the state when it ends.
 */
#include "app/core/crypto/prekey_publication.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/key_service_client.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/logging/logger.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"

#include <algorithm>
#include <functional>

namespace ostrel {

namespace {

const Logger publicationLog(QStringLiteral("crypto.prekey_publication"));

/// Whether the service holds this device's current identity; publishes when it does not.
QCoro::Task<void> checkAndPublish(PrekeyPublication::Parts parts, std::function<void()> onPublishing) {
    const IdentityKey identity(parts.storage);
    auto readIdentity = identity.getOrGenerate();
    const X25519KeyPair ik = co_await std::move(readIdentity);
    auto readSigner = identity.getOrGenerateSigner();
    const Ed25519KeyPair signer = co_await std::move(readSigner);
    auto listing = parts.client->get(QStringLiteral("/devices/me"));
    const JsonValue devices = co_await std::move(listing);
    keyServiceData(devices, QStringLiteral("device list"));
    if (deviceListHoldsIdentity(devices, identityFingerprint(ik.publicKey, signer.publicKey))) co_return;

    // Reported only once an upload is needed, so a check that finds the identity goes from
    // checking straight to published.
    onPublishing();
    PrekeyPublisher publisher(parts.client, identity, SignedPrekey(parts.storage, identity, parts.clock),
                              OneTimePrekey(parts.storage), parts.registration);
    auto publish = publisher.publish();
    co_await std::move(publish);
}

// Passes the end of work on to outcome, exception included, so the waiting attempt receives the
// failure instead of fireAndForget.
QCoro::Task<void> settle(QCoro::Task<void> work, SharedCompletion<void> outcome) {
    try {
        co_await std::move(work);
        outcome.resolve();
    } catch (...) {
        outcome.reject(std::current_exception());
    }
}

// Doubles from 2 s: the first failure waits 2 s, the second 4 s, the eighth 256 s, and the ninth
// would wait 512 s but is cut to 300 s. The loop stops once the limit is reached, so a long row of
// failures cannot overflow the delay.
std::chrono::milliseconds retryDelayAfter(int failures) {
    std::chrono::milliseconds delay = PrekeyPublication::firstRetryDelay;
    for (int i = 1; i < failures && delay < PrekeyPublication::maxRetryDelay; ++i) delay *= 2;
    return std::min(delay, PrekeyPublication::maxRetryDelay);
}

}  // namespace

struct PrekeyPublication::Run {
    SharedCompletion<bool> outcome;
    // The value of m_epoch when the run began; finish compares the two to tell whether the run
    // still counts.
    quint64 epoch = 0;
};

struct PrekeyPublication::Retry {
    TimerHandle timer;
};

PrekeyPublication::PrekeyPublication(Parts parts) : m_parts(std::move(parts)), m_retry(std::make_unique<Retry>()) {}

PrekeyPublication::~PrekeyPublication() { m_retry->timer.cancel(); }

QCoro::Task<bool> PrekeyPublication::ensurePublished() {
    const std::shared_ptr<PrekeyPublication> self = shared_from_this();
    std::shared_ptr<Run> run = self->m_running;
    if (!run) {
        run = std::make_shared<Run>();
        run->epoch = self->m_epoch;
        // Stored before the attempt starts, because a coroutine can run to its end without
        // suspending, and finish clears m_running only when it finds this run there.
        self->m_running = run;
        // This attempt takes the place of the planned retry, which would otherwise fire as well.
        self->m_retry->timer.cancel();
        fireAndForget(self->attempt(run), QStringLiteral("crypto.prekey_publication"));
    }
    auto waiting = run->outcome.wait();
    co_return co_await waiting;
}

QCoro::Task<void> PrekeyPublication::attempt(std::shared_ptr<Run> run) {
    const std::shared_ptr<PrekeyPublication> self = shared_from_this();
    self->setState({PrekeyPublicationStatus::checking, self->m_state.failures, {}, 0});
    const std::weak_ptr<PrekeyPublication> weak = self;
    const quint64 epoch = run->epoch;
    // Holds the owner weakly, since the work may outlast it, and drops a report that arrives after
    // markPublished or reset.
    auto onPublishing = [weak, epoch] {
        const auto owner = weak.lock();
        if (owner && owner->m_epoch == epoch)
            owner->setState({PrekeyPublicationStatus::publishing, owner->m_state.failures, {}, 0});
    };
    SharedCompletion<void> done;
    // The work runs apart from the wait below, so a timeout ends the attempt without stopping
    // requests already under way.
    fireAndForget(settle(checkAndPublish(self->m_parts, std::move(onPublishing)), done),
                  QStringLiteral("crypto.prekey_publication"));
    std::exception_ptr failure;
    try {
        auto waiting = done.waitFor(*self->m_parts.scheduler, attemptTimeout);
        co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    self->finish(run, failure);
}

void PrekeyPublication::finish(const std::shared_ptr<Run>& run, std::exception_ptr failure) {
    // Cleared before any state change, so a slot on changed() that calls ensurePublished starts a
    // new run instead of joining this finished one.
    if (m_running == run) m_running.reset();
    // Overtaken by markPublished or reset: the state they set stays, no retry is planned, and the
    // waiting callers still get an answer, which is false.
    if (run->epoch != m_epoch) {
        run->outcome.resolve(false);
        return;
    }
    if (!failure) {
        setState({PrekeyPublicationStatus::published, 0, {}, 0});
        run->outcome.resolve(true);
        return;
    }
    const int failures = m_state.failures + 1;
    const std::chrono::milliseconds delay = retryDelayAfter(failures);
    const QString error = describeException(failure);
    publicationLog.w(QStringLiteral("this device's keys could not be published (attempt %1); trying again in %2 s")
                         .arg(failures)
                         .arg(delay.count() / 1000.0),
                     failure);
    const std::weak_ptr<PrekeyPublication> weak = weak_from_this();
    // The timer is planned before setState emits changed(), so a slot that calls ensurePublished
    // at once finds it and cancels it. The weak pointer keeps a delay of up to five minutes from
    // holding the object alive.
    m_retry->timer = m_parts.scheduler->singleShot(delay, [weak] {
        const auto owner = weak.lock();
        if (!owner) return;
        fireAndForget(owner->ensurePublished(), QStringLiteral("crypto.prekey_publication"));
    });
    setState({PrekeyPublicationStatus::failed, failures, error, m_parts.scheduler->nowMs() + delay.count(), failure});
    // Resolved after the state is set, so a caller woken by it already sees the failure and the
    // retry time.
    run->outcome.resolve(false);
}

void PrekeyPublication::markPublished() {
    ++m_epoch;
    m_retry->timer.cancel();
    setState({PrekeyPublicationStatus::published, 0, {}, 0});
}

void PrekeyPublication::reset() {
    ++m_epoch;
    m_retry->timer.cancel();
    setState({});
}

// Returns at once when nothing runs. Reaching the bound is swallowed and leaves the run going, so
// a normal return does not prove that the attempt has ended.
QCoro::Task<void> PrekeyPublication::settled(std::chrono::milliseconds bound) {
    const std::shared_ptr<PrekeyPublication> self = shared_from_this();
    const std::shared_ptr<Run> run = self->m_running;
    if (!run) co_return;
    try {
        auto waiting = run->outcome.waitFor(*self->m_parts.scheduler, bound);
        co_await waiting;
    } catch (const TimeoutException&) {
    }
}

void PrekeyPublication::setState(PrekeyPublicationState next) {
    // An equal state emits nothing. Exception pointers compare by the object they refer to, not by
    // the text of the error.
    if (next == m_state) return;
    m_state = std::move(next);
    Q_EMIT changed();
}

bool deviceListHoldsIdentity(const JsonValue& reply, const QString& fingerprint) {
    const Json envelope = keyServiceEnvelope(reply);
    const Json* devices = jsonArray(envelopeDataOrEmpty(envelope), "devices");
    if (!devices) return false;
    for (const Json& device : *devices) {
        // The first entry marked current decides; later ones are not looked at. Without such an
        // entry, or without its e2ee object, the answer is false and leads to an upload.
        if (!device.is_object() || !jsonBool(device, "is_current")) continue;
        const Json* e2ee = jsonObject(device, "e2ee");
        return e2ee && jsonBool(*e2ee, "registered") && jsonString(*e2ee, "ik_fingerprint") == fingerprint;
    }
    return false;
}

}  // namespace ostrel
