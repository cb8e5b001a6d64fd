/*
 * Runs a QR sign-in as a chain of coroutines: start() obtains a session and shows its code, poll()
 * asks for its status until an answer ends the run, and redeemAndSignIn() trades the confirmed
 * session for a sign-in result. Progress leaves through setState(), which stores a whole new state
 * and then emits changed(). After a request each coroutine first checks that the controller is
 * alive and then that its generation is current, so a late answer cannot overwrite the state of a
 * newer run. Failures become states or reports instead of reaching the caller.
 */
#include "app/features/auth/logic/qr_login_controller.h"

#include "app/core/network/api_exception.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/auth/data/qr_login_api.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace ostrel {

QrLoginState QrLoginState::copyWith(QrLoginPhase next, Changes changes) const {
    QrLoginState copy = *this;
    copy.phase = next;
    if (changes.nickname) copy.nickname = std::move(changes.nickname);
    if (changes.avatarUrl) copy.avatarUrl = std::move(changes.avatarUrl);
    copy.error = std::move(changes.error);
    return copy;
}

// With a lifetime of 120 s, a call 30 s after the code appeared gives 1 - 30000/120000 = 0.75. The
// clamp keeps the result in range when the lifetime is over or nowMs lies before shownAtMs.
std::optional<double> QrLoginState::countdownFraction(qint64 nowMs) const {
    if (!qrContent || !shownAtMs || !expiresInSeconds || *expiresInSeconds <= 0) return std::nullopt;
    const double lifetimeMs = double(*expiresInSeconds) * 1000.0;
    return std::clamp(1.0 - double(nowMs - *shownAtMs) / lifetimeMs, 0.0, 1.0);
}

QrLoginController::QrLoginController(std::shared_ptr<QrLoginApi> api, SignIn signIn, QString appVersion,
                                     std::shared_ptr<Scheduler> scheduler, std::shared_ptr<ErrorReporting> reporting,
                                     QObject* parent)
    : QObject(parent),
      m_api(std::move(api)),
      m_signIn(std::move(signIn)),
      m_appVersion(std::move(appVersion)),
      m_scheduler(std::move(scheduler)),
      m_reporting(std::move(reporting)) {}

void QrLoginController::setState(QrLoginState next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void QrLoginController::stop() { m_stopped = true; }

QCoro::Task<void> QrLoginController::start() {
    // Raising the counter comes first: it supersedes every earlier run, so clearing m_stopped on
    // the next line cannot bring a stopped one back to life.
    const quint64 generation = ++m_generation;
    m_stopped = false;
    setState(QrLoginState{});

    // Both copies live in the coroutine frame and stay usable if the controller is destroyed
    // during the wait. `alive` must be tested before superseded(), which reads members.
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<QrLoginApi> api = m_api;
    QrSession session;
    try {
        auto creating = api->create(m_appVersion);
        session = co_await std::move(creating);
    } catch (...) {
        if (alive && !superseded(generation))
            setState(m_state.copyWith(QrLoginPhase::failed, {.error = std::current_exception()}));
        co_return;
    }
    if (!alive || superseded(generation)) co_return;
    // No exception exists for this case, so the state carries a null error and qrLoginErrorCopy()
    // falls back to its generic text.
    if (session.qrContent.isEmpty()) {
        setState(m_state.copyWith(QrLoginPhase::failed));
        co_return;
    }
    QrLoginState waiting = m_state.copyWith(QrLoginPhase::waiting);
    // The fields are copied because the whole session is still needed: it is moved into poll()
    // below.
    waiting.qrContent = session.qrContent;
    waiting.expiresInSeconds = session.expiresInSeconds;
    waiting.shownAtMs = m_scheduler->nowMs();
    setState(std::move(waiting));
    auto polling = poll(generation, std::move(session));
    co_await std::move(polling);
}

QCoro::Task<void> QrLoginController::poll(quint64 generation, QrSession session) {
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<QrLoginApi> api = m_api;
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    // Only the first failure of each unbroken run of failed polls is reported.
    bool failing = false;
    while (alive && !superseded(generation)) {
        const qint64 startedMs = scheduler->nowMs();
        std::optional<QrStatus> answer;
        // The failure is carried out of the handler because a coroutine may not co_await inside a
        // catch block, and the pause before the retry is a co_await.
        std::exception_ptr failure;
        try {
            auto polling = api->status(session.qrId, session.pollToken);
            answer = co_await std::move(polling);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive || superseded(generation)) co_return;

        std::chrono::milliseconds pause = pollPause;
        if (failure) {
            if (!failing) reportPollFailure(failure, session.pollToken);
            failing = true;
            pause = retryAfterFailure;
        } else {
            failing = false;
            const QString& status = answer->status;
            if (status == QLatin1String("confirmed")) {
                auto redeeming = redeemAndSignIn(generation, std::move(session));
                co_await std::move(redeeming);
                co_return;
            }
            if (status == QLatin1String("rejected")) {
                setState(m_state.copyWith(QrLoginPhase::rejected));
                co_return;
            }
            if (status == QLatin1String("expired") || status == QLatin1String("consumed")) {
                setState(m_state.copyWith(QrLoginPhase::expired));
                co_return;
            }
            if (status == QLatin1String("scanned")) {
                QrLoginState::Changes scanner;
                // A "scanned" answer without a user leaves the changes empty, so a nickname and
                // avatar from an earlier answer stay in the state.
                if (answer->user) scanner = {.nickname = answer->user->nickname, .avatarUrl = answer->user->avatarUrl};
                setState(m_state.copyWith(QrLoginPhase::scanned, std::move(scanner)));
            } else {
                // Every status not handled above lands here, so an unknown word keeps the polling
                // going instead of ending the run.
                setState(m_state.copyWith(QrLoginPhase::waiting));
            }
        }
        const std::chrono::milliseconds sinceStart{scheduler->nowMs() - startedMs};
        // An answer after 200 ms waits max(50, 1000 - 200) = 800 ms; one held for 25 s waits just
        // the 50 ms pause, as the second term is negative. After a failure the 2000 ms pause is
        // the larger one.
        co_await scheduler->sleepFor(std::max(pause, pollFloor - sinceStart));
    }
}

QCoro::Task<void> QrLoginController::redeemAndSignIn(quint64 generation, QrSession session) {
    setState(m_state.copyWith(QrLoginPhase::signingIn));
    const AliveToken alive = m_alive.token();
    const std::shared_ptr<QrLoginApi> api = m_api;
    // A copy of the callable, so that it outlives the controller if that is destroyed while the
    // sign-in is still running.
    const SignIn signIn = m_signIn;
    try {
        auto redeeming = api->redeem(session.qrId, session.pollToken);
        JsonValue result = co_await std::move(redeeming);
        // A run stopped during the redeem drops the result here and signIn is not called.
        if (!alive || superseded(generation)) co_return;
        auto signingIn = signIn(std::move(result));
        co_await std::move(signingIn);
    } catch (...) {
        if (alive && !superseded(generation))
            setState(m_state.copyWith(QrLoginPhase::failed, {.error = std::current_exception()}));
    }
}

void QrLoginController::reportPollFailure(std::exception_ptr error, const QString& pollToken) const {
    if (!m_reporting) return;
    // Our own error texts never carry request headers, but a failure text may echo what the
    // service or a proxy sent back; the token is cut out of whatever it says.
    QString text = describeException(error);
    // The check for an empty token matters: replacing an empty text would insert the marker
    // between all the characters.
    if (!pollToken.isEmpty()) text.replace(pollToken, QStringLiteral("[poll token]"));
    m_reporting->captureHandledFailure(QStringLiteral("qr_login"), {{QStringLiteral("error"), text}},
                                       QStringLiteral("status_poll_failed"));
}

QString qrLoginErrorCopy(const AppLocalizations& l10n, std::exception_ptr error) {
    if (!error) return l10n.qrLoginErrorGeneric();
    try {
        // Rethrowing is how the type behind an exception_ptr is found; anything but an
        // ApiException gets the generic text.
        std::rethrow_exception(error);
    } catch (const ApiException& api) {
        switch (api.code()) {
        case 27001:
        case 27002:
            return l10n.qrLoginErrorExpired();
        case 27003:
            return l10n.qrLoginErrorUsed();
        case 27005:
            return l10n.qrLoginErrorOtherAccount();
        default:
            return l10n.qrLoginErrorGeneric();
        }
    } catch (...) {
        return l10n.qrLoginErrorGeneric();
    }
}

}  // namespace ostrel
