#pragma once

// Keeps this device's keys published while encryption is on for the signed-in user. Encryption
// may have been turned on elsewhere (another device, an earlier install, the service's flag), so
// the switch on this device is not the only moment the keys must reach the service: every connect
// with encryption on asks the service whether it holds this device's current identity, and
// publishes when it does not. A failed attempt is kept in the state (which the chat's encryption
// status reads), logged, and tried again later with a growing delay.
#include "app/core/crypto/prekey_publisher.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;
class DeviceRegistrationCoordinator;
class E2EESecureStorage;
class KeyServiceClient;
class Scheduler;

enum class PrekeyPublicationStatus {
    /// Nothing known yet, or encryption is off.
    unknown,
    checking,
    publishing,
    /// The service holds this device's current identity and signed prekey.
    published,
    /// The last attempt failed; another one is planned.
    failed,
};

struct PrekeyPublicationState {
    PrekeyPublicationStatus status = PrekeyPublicationStatus::unknown;
    /// Attempts that failed in a row.
    int failures = 0;
    /// The last failure, and its text, while the status is failed.
    QString lastError;
    /// When the next attempt starts, on the scheduler's clock, while the status is failed.
    qint64 retryAtMs = 0;
    std::exception_ptr error;
    friend bool operator==(const PrekeyPublicationState&, const PrekeyPublicationState&) = default;
};

class PrekeyPublication final : public QObject, public std::enable_shared_from_this<PrekeyPublication> {
    Q_OBJECT

public:
    /// Delay after the first failure; it doubles with each further one, up to maxRetryDelay.
    static constexpr std::chrono::milliseconds firstRetryDelay{2000};
    static constexpr std::chrono::milliseconds maxRetryDelay{300000};
    /// One attempt (the check and the upload) ends as failed after this long.
    static constexpr std::chrono::milliseconds attemptTimeout = PrekeyPublisher::publishTimeout;

    struct Parts {
        std::shared_ptr<KeyServiceClient> client;
        std::shared_ptr<E2EESecureStorage> storage;
        std::shared_ptr<const Clock> clock;
        std::shared_ptr<DeviceRegistrationCoordinator> registration;
        std::shared_ptr<Scheduler> scheduler;
    };

    explicit PrekeyPublication(Parts parts);
    ~PrekeyPublication() override;

    const PrekeyPublicationState& state() const { return m_state; }
    bool isPublished() const { return m_state.status == PrekeyPublicationStatus::published; }

    /// Asks the service whether it holds this device's identity (its device list carries the
    /// fingerprint) and publishes the keys when it does not. One attempt at a time: a caller
    /// arriving while one runs shares its outcome. Never throws: answers whether the keys are
    /// published, and a failure plans the next attempt on the scheduler.
    QCoro::Task<bool> ensurePublished();
    /// The switch published the keys itself.
    void markPublished();
    /// Encryption went off: the state is forgotten and no attempt is planned any more. An attempt
    /// still running ends without effect.
    void reset();
    /// Returns once no attempt runs, or after `bound`.
    QCoro::Task<void> settled(std::chrono::milliseconds bound);

Q_SIGNALS:
    void changed();

private:
    struct Run;
    QCoro::Task<void> attempt(std::shared_ptr<Run> run);
    void finish(const std::shared_ptr<Run>& run, std::exception_ptr failure);
    void setState(PrekeyPublicationState next);

    Parts m_parts;
    PrekeyPublicationState m_state;
    std::shared_ptr<Run> m_running;
    /// Bumped by reset(), so a run started before it cannot change the state after it.
    quint64 m_epoch = 0;
    struct Retry;
    std::unique_ptr<Retry> m_retry;
};

/// Whether the service's device list (the reply of GET "/devices/me") names the current device
/// as registered for encryption under the identity with this fingerprint.
bool deviceListHoldsIdentity(const JsonValue& reply, const QString& fingerprint);

}  // namespace ostrel
