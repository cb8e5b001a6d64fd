#pragma once

// Drives one QR sign-in at a time: create a session, show its code, long-poll until the phone
// confirmed, redeem, sign in. A refresh starts a new session; a generation counter lets the old
// run end quietly when its pending request answers.
#include "app/core/models/json_value.h"
#include "app/framework/async/alive.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class AppLocalizations;
class ErrorReporting;
class QrLoginApi;
class Scheduler;
struct QrSession;

enum class QrLoginPhase { loading, waiting, scanned, signingIn, expired, rejected, failed };

struct QrLoginState {
    QrLoginPhase phase = QrLoginPhase::loading;
    std::optional<QString> qrContent;
    std::optional<QString> nickname;
    std::optional<QString> avatarUrl;
    /// The session's lifetime as the create call gave it; status answers never change it.
    std::optional<qint64> expiresInSeconds;
    /// When the code was first shown (the scheduler's clock), where the countdown bar starts.
    std::optional<qint64> shownAtMs;
    /// The failure behind `failed`; null for an empty QR content.
    std::exception_ptr error;

    struct Changes {
        std::optional<QString> nickname;
        std::optional<QString> avatarUrl;
        std::exception_ptr error;
    };
    /// The code, its lifetime and the scanner are kept unless new ones are given; the error is
    /// replaced (cleared when none is given).
    QrLoginState copyWith(QrLoginPhase next, Changes changes = {}) const;

    /// How much of the countdown bar is left at `nowMs`: 1 when the code appears, 0 once its
    /// lifetime has passed; none while there is no code or no lifetime.
    std::optional<double> countdownFraction(qint64 nowMs) const;
};

/// The state holder of the QR page. Everything runs on the UI thread.
class QrLoginController final : public QObject {
    Q_OBJECT

public:
    /// Receives the redeemed sign-in result and completes once signed in (throws when that failed).
    using SignIn = std::function<QCoro::Task<void>(JsonValue result)>;

    /// The pause after a "pending" or "scanned" answer.
    static constexpr std::chrono::milliseconds pollPause{50};
    /// The shortest time between the starts of two status requests, so a service that answers at
    /// once instead of holding the request is not asked twenty times a second.
    static constexpr std::chrono::milliseconds pollFloor{1000};
    static constexpr std::chrono::milliseconds retryAfterFailure{2000};

    /// `reporting` may be null (failed polls then go unreported).
    QrLoginController(std::shared_ptr<QrLoginApi> api, SignIn signIn, QString appVersion,
                      std::shared_ptr<Scheduler> scheduler, std::shared_ptr<ErrorReporting> reporting,
                      QObject* parent = nullptr);

    const QrLoginState& state() const { return m_state; }

    /// Begins a new sign-in, abandoning any earlier one; completes when this one has ended or was
    /// superseded. Never throws: failures end in the state.
    QCoro::Task<void> start();
    /// Every running sign-in ends at its next step; answers still on their way are ignored.
    void stop();

Q_SIGNALS:
    void changed();

private:
    bool superseded(quint64 generation) const { return m_stopped || generation != m_generation; }
    void setState(QrLoginState next);
    QCoro::Task<void> poll(quint64 generation, QrSession session);
    QCoro::Task<void> redeemAndSignIn(quint64 generation, QrSession session);
    void reportPollFailure(std::exception_ptr error, const QString& pollToken) const;

    std::shared_ptr<QrLoginApi> m_api;
    SignIn m_signIn;
    QString m_appVersion;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<ErrorReporting> m_reporting;
    QrLoginState m_state;
    quint64 m_generation = 0;
    bool m_stopped = false;
    AliveFlag m_alive;
};

/// The text shown for a failed QR sign-in.
QString qrLoginErrorCopy(const AppLocalizations& l10n, std::exception_ptr error);

}  // namespace ostrel
