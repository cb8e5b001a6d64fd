/*
 * Runs the sign-in of a desktop by a code that a phone reads, as a small state machine held in two
 * hashes: sessions by id, and ids by code. A session goes from pending to scanned, confirmed and
 * consumed, or ends as rejected; "expired" is never stored but worked out from the clock when the
 * status is read. The desktop side proves itself with the poll token, the phone side with the code
 * and its user id. A long poll suspends in waitForChange until setStatus or its timer wakes it,
 * and noteReported must follow each status answer, because the next wait compares against it.
 */
#include "service/accounts/qr_login_sessions.h"

#include "app/core/utils/secure_random.h"
#include "service/http/envelope.h"
#include "service/store/ordered_id.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <algorithm>
#include <openssl/crypto.h>

namespace ostrel::service {

namespace {

/// Sessions stay readable (as expired) this long after their end, then they are forgotten.
constexpr qint64 kQrForgetAfterMs = 10 * 60 * 1000;

QByteArray qrPollTokenHash(const QByteArray& token) { return QCryptographicHash::hash(token, QCryptographicHash::Sha256); }

/// Letters and digits that cannot be mistaken for one another when read off a screen.
QString newQrSessionCode() {
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    // Leaves out the terminating null of the literal: 33 - 1 = 32.
    constexpr int alphabetSize = int(sizeof(alphabet)) - 1;
    QString code;
    // 256 is a multiple of the 32 letters, so every byte maps evenly.
    for (const char byte : secureRandomBytes(8)) code += QLatin1Char(alphabet[quint8(byte) % alphabetSize]);
    return code;
}

// Refusals travel with HTTP status 200; the client tells them apart by the code in the envelope.
[[noreturn]] void refuseQrStep(qint64 code, const QString& message) { throw HttpError(errorReply(200, message, code)); }

}  // namespace

// One suspended long poll, shared by the session's list and the timer's callback. Either may come
// first, and `woken` makes sure the coroutine is resumed only once.
struct QrLoginSessions::Waiter {
    std::coroutine_handle<> handle;
    TimerHandle timer;
    bool woken = false;
};

struct QrLoginSessions::ChangeAwaiter {
    QrLoginSessions* sessions;
    QString qrId;
    std::chrono::milliseconds hold;

    bool await_ready() const {
        const auto it = sessions->m_sessions.constFind(qrId);
        // No suspension when there is no time to wait, the session is gone, or the status already
        // differs from the one last told, as when the phone scanned between two polls.
        return hold.count() <= 0 || it == sessions->m_sessions.cend() ||
               sessions->effectiveStatus(*it) != it->lastReported;
    }
    void await_suspend(std::coroutine_handle<> handle) {
        auto waiter = std::make_shared<Waiter>();
        waiter->handle = handle;
        // The lookup finds the existing session and does not insert an empty one, because
        // await_ready has just seen it.
        sessions->m_sessions[qrId].waiters.append(waiter);
        QrLoginSessions* owner = sessions;
        waiter->timer = owner->m_scheduler.singleShot(hold, owner, [owner, waiter] { owner->wake(waiter); });
    }
    void await_resume() const noexcept {}
};

QrLoginSessions::QrLoginSessions(Scheduler& scheduler, QObject* parent) : QObject(parent), m_scheduler(scheduler) {}

QrLoginSessions::~QrLoginSessions() = default;

QrLoginSessions::Created QrLoginSessions::create() {
    // Cleanup happens only here, so old sessions stay in memory until the next one is created.
    dropStale();
    Created created;
    created.qrId = QStringLiteral("qr_") + orderedUlid(m_scheduler.clock());
    created.code = newQrSessionCode();
    const QByteArray token = secureRandomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    created.pollToken = QString::fromLatin1(token);
    created.qrContent = QStringLiteral("ostrel://qr-login?code=") + created.code;

    Session session;
    session.code = created.code;
    // The hash covers the base64 text, not the 32 raw bytes, because that text is what the desktop
    // later presents.
    session.pollTokenHash = qrPollTokenHash(token);
    session.expiresAtMs = m_scheduler.nowMs() + std::chrono::milliseconds(lifetime).count();
    m_sessions.insert(created.qrId, std::move(session));
    m_qrIdByCode.insert(created.code, created.qrId);
    return created;
}

// The reference points into m_sessions, so don't hold it across an insert or erase there.
QrLoginSessions::Session& QrLoginSessions::find(const QString& qrId) {
    const auto it = m_sessions.find(qrId);
    if (it == m_sessions.end()) refuseQrStep(qrSessionNotFound, QStringLiteral("no such QR sign-in session"));
    return *it;
}

const QrLoginSessions::Session& QrLoginSessions::find(const QString& qrId) const {
    const auto it = m_sessions.constFind(qrId);
    if (it == m_sessions.cend()) refuseQrStep(qrSessionNotFound, QStringLiteral("no such QR sign-in session"));
    return *it;
}

const QrLoginSessions::Session& QrLoginSessions::authorized(const QString& qrId, const QByteArray& pollToken) const {
    const Session& session = find(qrId);
    // Both sides are hashes of one length, compared in constant time.
    const QByteArray presented = qrPollTokenHash(pollToken);
    if (CRYPTO_memcmp(presented.constData(), session.pollTokenHash.constData(), size_t(presented.size())) != 0)
        refuseQrStep(qrSessionInvalid, QStringLiteral("invalid poll token"));
    return session;
}

// Only open states run out: a consumed or rejected session keeps its status after its time. A
// confirmed one does expire, so the desktop has to redeem it within the lifetime as well.
QString QrLoginSessions::effectiveStatus(const Session& session) const {
    const bool open = session.status == QLatin1String("pending") || session.status == QLatin1String("scanned") ||
                      session.status == QLatin1String("confirmed");
    if (open && m_scheduler.nowMs() >= session.expiresAtMs) return QStringLiteral("expired");
    return session.status;
}

QrLoginSessions::View QrLoginSessions::view(const QString& qrId, const QByteArray& pollToken) const {
    const Session& session = authorized(qrId, pollToken);
    const qint64 leftMs = std::max<qint64>(0, session.expiresAtMs - m_scheduler.nowMs());
    // Rounds up, so 1 ms left reads as 1 second and 0 appears only once the time is over.
    return View{effectiveStatus(session), (leftMs + 999) / 1000, session.scannerId};
}

QCoro::Task<void> QrLoginSessions::waitForChange(QString qrId, std::chrono::milliseconds hold) {
    const auto it = m_sessions.constFind(qrId);
    if (it == m_sessions.cend()) co_return;
    // An expiry is a change too: the wait ends the moment the session expires.
    const std::chrono::milliseconds untilExpiry{it->expiresAtMs - m_scheduler.nowMs()};
    // A named awaiter: GCC 12 destroys a temporary one twice.
    ChangeAwaiter change{this, qrId, std::min(hold, untilExpiry)};
    // Nothing may use `it` after this point: the hash can change while the coroutine is suspended.
    co_await change;
}

void QrLoginSessions::noteReported(const QString& qrId, const QString& status) {
    const auto it = m_sessions.find(qrId);
    if (it != m_sessions.end()) it->lastReported = status;
}

QString QrLoginSessions::redeem(const QString& qrId, const QByteArray& pollToken) {
    authorized(qrId, pollToken);
    // Looked up again because authorized gives only a const reference.
    Session& session = find(qrId);
    const QString status = effectiveStatus(session);
    if (status == QLatin1String("expired")) refuseQrStep(qrSessionExpired, QStringLiteral("the QR code has expired"));
    if (status == QLatin1String("consumed")) refuseQrStep(qrSessionUsed, QStringLiteral("the QR code was already used"));
    if (status != QLatin1String("confirmed")) refuseQrStep(qrSessionInvalid, QStringLiteral("the sign-in is not confirmed"));
    // Spent before the user id is handed out, so a second redeem is refused.
    setStatus(session, QStringLiteral("consumed"));
    // Always set here: a session is confirmed only after a scan, which stores the scanner.
    return *session.scannerId;
}

QrLoginSessions::Session& QrLoginSessions::forPhone(const QString& code, const QString& userId) {
    // An unknown code yields a default id, which find refuses since create starts its ids with
    // "qr_".
    Session& session = find(m_qrIdByCode.value(code));
    const QString status = effectiveStatus(session);
    if (status == QLatin1String("expired")) refuseQrStep(qrSessionExpired, QStringLiteral("the QR code has expired"));
    if (status == QLatin1String("consumed")) refuseQrStep(qrSessionUsed, QStringLiteral("the QR code was already used"));
    if (session.scannerId && *session.scannerId != userId)
        refuseQrStep(qrSessionOtherAccount, QStringLiteral("the QR code was scanned by another account"));
    return session;
}

void QrLoginSessions::scan(const QString& code, const QString& userId) {
    Session& session = forPhone(code, userId);
    // The stored status is enough here, as forPhone has already refused expired sessions. The same
    // account may scan twice.
    if (session.status != QLatin1String("pending") && session.status != QLatin1String("scanned"))
        refuseQrStep(qrSessionInvalid, QStringLiteral("the QR code can no longer be scanned"));
    session.scannerId = userId;
    setStatus(session, QStringLiteral("scanned"));
}

void QrLoginSessions::confirm(const QString& code, const QString& userId) {
    Session& session = forPhone(code, userId);
    if (session.status != QLatin1String("scanned"))
        refuseQrStep(qrSessionInvalid, QStringLiteral("only a scanned QR code can be confirmed"));
    setStatus(session, QStringLiteral("confirmed"));
}

void QrLoginSessions::reject(const QString& code, const QString& userId) {
    Session& session = forPhone(code, userId);
    // Rejecting needs no earlier scan, but a confirmed sign-in can no longer be taken back.
    if (session.status != QLatin1String("pending") && session.status != QLatin1String("scanned"))
        refuseQrStep(qrSessionInvalid, QStringLiteral("the sign-in can no longer be rejected"));
    setStatus(session, QStringLiteral("rejected"));
}

void QrLoginSessions::setStatus(Session& session, const QString& status) {
    session.status = status;
    // The list is emptied as it is walked, so the session keeps no waiters that were already
    // woken.
    for (const auto& waiter : std::exchange(session.waiters, {})) wake(waiter);
}

void QrLoginSessions::wake(const std::shared_ptr<Waiter>& waiter) {
    if (waiter->woken) return;
    waiter->woken = true;
    waiter->timer.cancel();
    // On a later turn: the change that wakes a long poll comes from another request's handler.
    QMetaObject::invokeMethod(this, [handle = waiter->handle] { handle.resume(); }, Qt::QueuedConnection);
}

void QrLoginSessions::dropStale() {
    const qint64 now = m_scheduler.nowMs();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // A waiter ended by its timer stays in the list until the next status change, so the flag
        // decides, not the list's length. A session with a live waiter is kept.
        const bool waitedOn = std::any_of(it->waiters.cbegin(), it->waiters.cend(),
                                          [](const std::shared_ptr<Waiter>& waiter) { return !waiter->woken; });
        // A session created at 0 ms expires at 120000 and can be dropped from 720000 on.
        if (!waitedOn && it->expiresAtMs + kQrForgetAfterMs <= now) {
            // Both hashes are cleared together, or the code would lead to a session that is gone.
            m_qrIdByCode.remove(it->code);
            it = m_sessions.erase(it);
        }
        else
            ++it;
    }
}

// Also answers for expired or finished sessions until dropStale removes them.
std::optional<QString> QrLoginSessions::qrIdForCode(const QString& code) const {
    const auto it = m_qrIdByCode.constFind(code);
    if (it == m_qrIdByCode.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace ostrel::service
