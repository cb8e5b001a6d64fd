#pragma once

// Sessions of sign-in by QR code, kept in memory only: they live two minutes, and their poll
// tokens (the only credential of the desktop that waits) must reach no disk and no log.
#include "app/framework/time/scheduler.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

namespace ostrel::service {

/// Error codes of the QR sign-in, in the envelope of a failed request.
enum QrLoginCode : qint64 {
    qrSessionNotFound = 27001,
    qrSessionExpired = 27002,
    qrSessionUsed = 27003,
    /// A wrong poll token, or a step that does not fit the session's status.
    qrSessionInvalid = 27004,
    qrSessionOtherAccount = 27005,
};

class QrLoginSessions : public QObject {
public:
    static constexpr std::chrono::seconds lifetime{120};

    /// What the desktop gets when it creates a session; the poll token is not kept in clear.
    struct Created {
        QString qrId;
        QString code;
        QString pollToken;
        QString qrContent;
    };

    /// What a status request reads.
    struct View {
        /// "pending", "scanned", "confirmed", "rejected", "expired" or "consumed".
        QString status;
        qint64 expiresInSeconds = 0;
        /// The account that scanned the code.
        std::optional<QString> scannerId;
    };

    /// `scheduler` (its timers and clock) must outlive the sessions.
    QrLoginSessions(Scheduler& scheduler, QObject* parent);
    ~QrLoginSessions() override;

    Created create();

    // The desktop's side; each throws HttpError with 27001 for an unknown session and 27004 for a
    // wrong poll token.

    View view(const QString& qrId, const QByteArray& pollToken) const;
    /// Completes when the session's status is no longer the one the last status answer gave, or
    /// after `hold`, or when the session expires, whichever comes first.
    QCoro::Task<void> waitForChange(QString qrId, std::chrono::milliseconds hold);
    /// Remembers what the last status answer told, so the next long poll waits for a change.
    void noteReported(const QString& qrId, const QString& status);
    /// Spends a confirmed session; answers the user who confirmed it. 27002 once it expired,
    /// 27003 once spent, 27004 before it was confirmed.
    QString redeem(const QString& qrId, const QByteArray& pollToken);

    // The phone's side (only through the development route): the session of the code it read off
    // the screen, as `userId`. 27001 for an unknown code, 27002 once expired, 27003 once spent,
    // 27004 for a step out of order, 27005 when another account scanned it.

    /// The session of a code shown on a desktop, while it is known; none otherwise.
    std::optional<QString> qrIdForCode(const QString& code) const;

    void scan(const QString& code, const QString& userId);
    void confirm(const QString& code, const QString& userId);
    void reject(const QString& code, const QString& userId);

private:
    struct Waiter;
    struct Session {
        QString code;
        QByteArray pollTokenHash;
        QString status = QStringLiteral("pending");
        std::optional<QString> scannerId;
        qint64 expiresAtMs = 0;
        QString lastReported = QStringLiteral("pending");
        QList<std::shared_ptr<Waiter>> waiters;
    };
    struct ChangeAwaiter;

    Session& find(const QString& qrId);
    const Session& find(const QString& qrId) const;
    const Session& authorized(const QString& qrId, const QByteArray& pollToken) const;
    QString effectiveStatus(const Session& session) const;
    /// The session as the phone acting for `userId` may change it.
    Session& forPhone(const QString& code, const QString& userId);
    void setStatus(Session& session, const QString& status);
    void wake(const std::shared_ptr<Waiter>& waiter);
    void dropStale();

    Scheduler& m_scheduler;
    QHash<QString, Session> m_sessions;
    QHash<QString, QString> m_qrIdByCode;
};

}  // namespace ostrel::service
