// The QR sign-in controller against a scripted service on fake time: the phases up to a real
// sign-in, superseded and stopped runs, the end states, the polling floor and the reports of
// failed polls, which never carry the poll token.
#include "app/core/network/api_exception.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/auth/data/qr_login_api.h"
#include "app/features/auth/logic/qr_login_controller.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/core/services/prefs/test_gate.h"
#include "tests/support/message_capture.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Every scripted session carries this one value, so the tests can check both where it must appear,
// in the poll and redeem headers, and where it must not, in reports and console output.
const QString kPollToken = QStringLiteral("poll-secret-7f3a");

/// One answer of the scripted service: data or a failure, after some fake time, or held until the
/// test releases it (filling in `data` or `error` first).
struct Reply {
    // Either this or error must be set by the time the reply is delivered, since the value is
    // dereferenced whenever error is empty.
    std::optional<Json> data;
    std::exception_ptr error;
    // Counted from the moment the gate opens if the reply is also held, because the gate is
    // awaited first.
    std::chrono::milliseconds after{0};
    bool held = false;
    Gate gate;
};
using ReplyPtr = std::shared_ptr<Reply>;

ReplyPtr answer(Json data, std::chrono::milliseconds after = 0ms) {
    auto reply = std::make_shared<Reply>();
    reply->data = std::move(data);
    reply->after = after;
    return reply;
}
// The 5 seconds differ from the 120 of session(), so a controller that took its countdown from a
// status answer would show it.
ReplyPtr status(const char* value, std::chrono::milliseconds after = 0ms) {
    return answer(Json{{"status", value}, {"expires_in_seconds", 5}}, after);
}
ReplyPtr failure(std::exception_ptr error) {
    auto reply = std::make_shared<Reply>();
    reply->error = std::move(error);
    return reply;
}
// Comes without data or error. The test keeps the shared pointer and fills one of them in before
// opening the gate.
ReplyPtr held() {
    auto reply = std::make_shared<Reply>();
    reply->held = true;
    return reply;
}

// Passing an empty content gives a session that was created but has nothing to display.
Json session(const QString& id, const QString& content = QStringLiteral("ostrel://qr-login?code=ABCD")) {
    return Json{{"qr_id", id}, {"code", "ABCD"}, {"poll_token", kPollToken}, {"qr_content", content},
                {"expires_in_seconds", 120}};
}

// Each kind of request has its own queue, so a test scripts creates, polls and redeems
// independently of how they interleave. All of them land in one call log, stamped with fake time.
class ScriptedQrService final : public QrLoginApiClient {
public:
    struct Call {
        QString path;
        HttpHeaders headers;
        QueryParams params;
        std::optional<std::chrono::milliseconds> timeout;
        Json body;
        qint64 atMs = 0;
    };

    explicit ScriptedQrService(FakeScheduler& scheduler) : m_scheduler(scheduler) {}

    // This is a plain function that hands on the task of reply(), so the call is logged with its
    // sending time, before any delay of the answer.
    QCoro::Task<JsonValue> post(QString path, JsonValue body) override {
        calls.append({path, {}, {}, std::nullopt, *body, m_scheduler.nowMs()});
        return reply(take(creates));
    }
    // Polls beyond the script are answered "pending" at once, unlike creates and redeems, which
    // fail. A test can therefore let a run go on waiting without scripting each poll.
    QCoro::Task<JsonValue> getWithHeaders(QString path, HttpHeaders headers, QueryParams params,
                                          std::chrono::milliseconds timeout) override {
        calls.append({path, headers, params, timeout, nullptr, m_scheduler.nowMs()});
        return reply(statuses.isEmpty() ? status("pending") : statuses.takeFirst());
    }
    QCoro::Task<JsonValue> postWithHeaders(QString path, HttpHeaders headers) override {
        calls.append({path, headers, {}, std::nullopt, nullptr, m_scheduler.nowMs()});
        return reply(take(redeems));
    }

    // Matches any part of the path, so a search for a session id also finds the redeem of that
    // session. The result is a copy and survives clearing the log.
    QList<Call> callsTo(const QString& pathPart) const {
        QList<Call> found;
        for (const Call& call : calls)
            if (call.path.contains(pathPart)) found.append(call);
        return found;
    }

    QList<ReplyPtr> creates, statuses, redeems;
    QList<Call> calls;

private:
    // An empty queue becomes a failing reply, so an unexpected create or redeem surfaces as an
    // error in the controller and not as a takeFirst on an empty list.
    static ReplyPtr take(QList<ReplyPtr>& queue) {
        if (queue.isEmpty()) return failure(std::make_exception_ptr(AppException(QStringLiteral("unscripted call"))));
        return queue.takeFirst();
    }
    // The pointer is taken by value, so the coroutine keeps the reply alive while suspended, even
    // though the queue has already given it up.
    QCoro::Task<JsonValue> reply(ReplyPtr reply) {
        // The local reference lets the coroutine reach the scheduler after a suspension without
        // going through this object again.
        FakeScheduler& scheduler = m_scheduler;
        if (reply->held) co_await reply->gate;
        if (reply->after.count() > 0) co_await scheduler.sleepFor(reply->after);
        // Checked only after the waits, so a test can still choose between failure and data while
        // the reply is held. An error wins over data.
        if (reply->error) std::rethrow_exception(reply->error);
        co_return JsonValue(Json{{"code", 0}, {"msg", "ok"}, {"data", *reply->data}});
    }

    FakeScheduler& m_scheduler;
};

// Only handled failures are kept. An uncaught error leaves no trace here, so an empty list says
// nothing about those.
class RecordingReporting final : public ErrorReporting {
public:
    struct Report {
        QString area;
        QList<QPair<QString, QString>> context;
        QString message;
    };
    QCoro::Task<void> start(QString) override { co_return; }
    void captureUncaughtError(const QString&, const QString&) override {}
    void captureHandledFailure(const QString& area, const QList<QPair<QString, QString>>& context,
                               const QString& message) override {
        reports.append({area, context, message});
    }
    void setUser(const std::optional<QString>&) override {}
    QList<Report> reports;
};

/// A signed-out application (its files, fake time, a service origin nobody listens on) and a
/// controller that signs in through its AuthNotifier.
class QrLoginFixture : public ::testing::Test {
protected:
    QrLoginFixture()
        : container({schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(env.scheduler)),
                     preferencesStoreProvider.overrideWithValue(env.preferences),
                     secureStoreProvider.overrideWithValue(env.store),
                     serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(QStringLiteral("http://127.0.0.1:9")))}),
          service(std::make_shared<ScriptedQrService>(*env.scheduler)),
          reporting(std::make_shared<RecordingReporting>()),
          controller(
              std::make_shared<QrLoginApi>(service),
              [this](JsonValue result) { return container.read(authProvider).signInWithQrResult(std::move(result)); },
              QStringLiteral("1.2.3"), env.scheduler, reporting) {
        // One entry is added per change signal, not per new phase, so the same phase can stand
        // several times in a row.
        QObject::connect(&controller, &QrLoginController::changed, [this] { phases.append(controller.state().phase); });
    }

    // The task is not awaited because it may go on polling. The flush runs what is due at the
    // current fake time, so with undelayed answers the code is already showing when this returns.
    void start() {
        fireAndForget(controller.start(), QStringLiteral("test.qr_login"));
        env.scheduler->flush();
    }
    void advance(std::chrono::milliseconds by) { env.scheduler->advance(by); }
    /// Real event processing without moving fake time, for work that leaves the UI thread.
    bool settle(const std::function<bool()>& condition) {
        // The limit is five real seconds, so work that never finishes ends in a failed assertion
        // and not in a hanging test.
        QElapsedTimer waited;
        waited.start();
        while (!condition() && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    // The order of these members matters: the later ones are built from the environment's
    // scheduler and stores, and destruction in reverse order takes the controller down before
    // them.
    RestTestEnv env;
    ProviderContainer container;
    std::shared_ptr<ScriptedQrService> service;
    std::shared_ptr<RecordingReporting> reporting;
    QrLoginController controller;
    QList<QrLoginPhase> phases;
};

using Phase = QrLoginPhase;

TEST_F(QrLoginFixture, phases_from_the_code_to_a_signed_in_user) {
    service->creates = {answer(session("qr_1"))};
    service->statuses = {
        status("pending", 25s),
        status("error"),  // unknown values are polled on like "pending"
        answer(Json{{"status", "scanned"}, {"expires_in_seconds", 7}, {"user", {{"nickname", "Ann"}, {"avatar_url", "/a.png"}}}}),
        answer(Json{{"status", "scanned"}, {"user", nullptr}}),
        status("confirmed"),
    };
    service->redeems = {answer(Json{{"user", {{"id", "usr_01HQRSIGNIN00000000000000"}, {"nickname", "Ann"}, {"locale", "en"}}},
                                    {"access_token", "access-1"},
                                    {"refresh_token", "refresh-1"}})};
    // Read before the start, as no fake time passes until the first advance. The countdown is
    // therefore full at this moment and half gone 60 of its 120 seconds later.
    const qint64 startMs = env.scheduler->nowMs();
    start();

    EXPECT_EQ(controller.state().phase, Phase::waiting);
    EXPECT_EQ(controller.state().qrContent, "ostrel://qr-login?code=ABCD");
    EXPECT_EQ(controller.state().countdownFraction(startMs), 1.0);
    EXPECT_EQ(controller.state().countdownFraction(startMs + 60'000), 0.5);

    // The first poll returns at 25 s and the next goes out 50 ms later. From there quick answers
    // are spaced one second apart: "error" at 25.05 s, the first "scanned" at 26.05 s, the second
    // at 27.05 s and "confirmed" at 28.05 s. That is why the phase is still waiting at 26 s and
    // scanned at 27 s.
    advance(25s);
    advance(1s);
    EXPECT_EQ(controller.state().phase, Phase::waiting);
    advance(1s);
    ASSERT_EQ(controller.state().phase, Phase::scanned);
    EXPECT_EQ(controller.state().nickname, "Ann");
    EXPECT_EQ(controller.state().avatarUrl, "/a.png");
    advance(1s);
    EXPECT_EQ(controller.state().nickname, "Ann") << "a scanned answer without a user keeps the one known";
    EXPECT_EQ(controller.state().expiresInSeconds, 120) << "status answers never reset the countdown";
    advance(1s);
    // Storing the sign-in involves work off the UI thread, which advancing fake time cannot
    // finish, so real events are processed here.
    ASSERT_TRUE(settle([&] { return container.read(authProvider).state().isAuthenticated; }))
        << container.read(authProvider).state().error.value_or("").toStdString();

    // The three waiting entries are the created session, the "pending" answer and the unknown
    // "error" value. Success adds no phase after signingIn; the signed-in user is seen through the
    // auth provider instead.
    EXPECT_EQ(phases, (QList<Phase>{Phase::loading, Phase::waiting, Phase::waiting, Phase::waiting, Phase::scanned,
                                    Phase::scanned, Phase::signingIn}));
    EXPECT_EQ(container.read(authProvider).state().user->id, "usr_01HQRSIGNIN00000000000000");
    EXPECT_EQ((*container.read(sessionTokensProvider))->accessToken(), "access-1");
    EXPECT_EQ(container.read(authProvider).lastLoginCredential(), std::nullopt)
        << "a QR sign-in leaves no credential to restore";

    // What went over the wire.
    const auto creates = service->callsTo("/auth/qr/sessions");
    EXPECT_EQ(dumpJson(creates.first().body), R"({"platform":"linux","app_version":"1.2.3"})");
    const auto polls = service->callsTo("/auth/qr/sessions/qr_1");
    // The search by session id also returns the redeem call, which comes after the polls, so the
    // first entry is a poll.
    const auto& poll = polls.first();
    EXPECT_EQ(poll.path, "/auth/qr/sessions/qr_1");
    EXPECT_EQ(poll.headers, (HttpHeaders{{"X-QR-Poll-Token", kPollToken.toUtf8()}}));
    EXPECT_EQ(poll.params, (QueryParams{{"wait", "1"}}));
    // The limit has to outlast a long poll; the first one above was held for 25 s.
    EXPECT_EQ(poll.timeout, 30s);
    const auto redeem = service->callsTo("/redeem");
    ASSERT_EQ(redeem.size(), 1);
    EXPECT_EQ(redeem.first().path, "/auth/qr/sessions/qr_1/redeem");
    EXPECT_EQ(redeem.first().headers, (HttpHeaders{{"X-QR-Poll-Token", kPollToken.toUtf8()}}));
}

TEST_F(QrLoginFixture, ends_and_their_texts) {
    // The message is the same for every code, so the differing texts below can only come from the
    // code.
    const auto apiError = [](int code) { return std::make_exception_ptr(ApiException(code, QStringLiteral("no"))); };
    struct Case {
        const char* name;
        ReplyPtr create;
        QList<ReplyPtr> statuses;
        QList<ReplyPtr> redeems;
        Phase phase;
        QString text;  // of qrLoginErrorCopy, for the failed phase
    };
    const AppLocalizations& en = lookupAppLocalizations(u"en");
    // Codes 27001 and 27002 share one text, while a failed create falls back to the general one. A
    // session with empty content counts as failed instead of showing a blank code, and a redeem
    // that succeeds without tokens fails at the sign-in step.
    const Case cases[] = {
        {"consumed reads as expired", answer(session("q")), {status("consumed")}, {}, Phase::expired, {}},
        {"expired", answer(session("q")), {status("expired")}, {}, Phase::expired, {}},
        {"rejected on the phone", answer(session("q")), {status("rejected")}, {}, Phase::rejected, {}},
        {"create fails", failure(apiError(27004)), {}, {}, Phase::failed, "Sign-in failed. Please try again."},
        {"no code to show", answer(session("q", QString())), {}, {}, Phase::failed, "Sign-in failed. Please try again."},
        {"another account", answer(session("q")), {status("confirmed")}, {failure(apiError(27005))}, Phase::failed,
         "This QR code was scanned by a different account."},
        {"spent", answer(session("q")), {status("confirmed")}, {failure(apiError(27003))}, Phase::failed,
         "This QR code has already been used."},
        {"redeemed too late", answer(session("q")), {status("confirmed")}, {failure(apiError(27002))}, Phase::failed,
         "This QR code has expired. Refresh it on your computer and scan again."},
        {"unknown session", answer(session("q")), {status("confirmed")}, {failure(apiError(27001))}, Phase::failed,
         "This QR code has expired. Refresh it on your computer and scan again."},
        {"a sign-in result without tokens", answer(session("q")), {status("confirmed")}, {answer(Json{{"user", nullptr}})},
         Phase::failed, "Sign-in failed. Please try again."},
    };
    // One controller serves all rows, so each start also proves that the end state of the row
    // before can be left. The queues are replaced, not extended, and no scripted answer leaks into
    // the next row.
    for (const Case& c : cases) {
        service->creates = {c.create};
        service->statuses = c.statuses;
        service->redeems = c.redeems;
        start();
        advance(5s);
        EXPECT_EQ(controller.state().phase, c.phase) << c.name;
        if (c.phase == Phase::failed) EXPECT_EQ(qrLoginErrorCopy(en, controller.state().error), c.text) << c.name;
    }
    EXPECT_FALSE(container.read(authProvider).state().isAuthenticated);
    // These ends are shown to the user and not reported, the failed ones included.
    EXPECT_TRUE(reporting->reports.isEmpty());
}

TEST_F(QrLoginFixture, a_refresh_during_a_long_poll_leaves_the_late_answer_without_effect) {
    const ReplyPtr firstPoll = held();
    service->creates = {answer(session("qr_old", "old")), answer(session("qr_new", "new"))};
    service->statuses = {firstPoll};
    start();
    // Makes sure the poll is really in flight; otherwise the refresh would not overtake anything.
    ASSERT_TRUE(firstPoll->gate.hasWaiters());

    start();  // the refresh control
    EXPECT_EQ(controller.state().qrContent, "new");
    const qsizetype phasesBefore = phases.size();

    // "confirmed" is the most telling late answer: if the old run still acted on it, a redeem call
    // would follow.
    firstPoll->data = Json{{"status", "confirmed"}};
    firstPoll->gate.release();
    advance(5s);
    EXPECT_EQ(controller.state().phase, Phase::waiting);
    EXPECT_EQ(controller.state().qrContent, "new");
    EXPECT_TRUE(service->callsTo("/redeem").isEmpty()) << "the old session is never redeemed";
    EXPECT_TRUE(service->callsTo("qr_old").size() == 1) << "the old run polls no more";
    // Only entries added after the refresh are checked. The new run's own "pending" polls may add
    // waiting, but a signingIn or failed here would come from the old run.
    for (qsizetype i = phasesBefore; i < phases.size(); ++i) EXPECT_EQ(phases[i], Phase::waiting);
}

TEST_F(QrLoginFixture, stopping_during_a_poll_changes_nothing_and_reports_nothing) {
    for (const bool answerFails : {false, true}) {
        const ReplyPtr poll = held();
        service->creates = {answer(session("qr_1"))};
        service->statuses = {poll};
        start();
        controller.stop();
        // Counted after the stop, so a change signalled by the stop itself is not held against the
        // late answer.
        const qsizetype phasesBefore = phases.size();

        if (answerFails)
            poll->error = std::make_exception_ptr(AppException(QStringLiteral("connection reset")));
        else
            poll->data = Json{{"status", "confirmed"}};
        poll->gate.release();
        // Ten seconds exceed both the one-second spacing and the two-second retry pause, so a run
        // that was still alive would have polled again.
        advance(10s);

        EXPECT_EQ(phases.size(), phasesBefore) << answerFails;
        EXPECT_TRUE(service->callsTo("/redeem").isEmpty());
        EXPECT_EQ(service->callsTo("qr_1").size(), 1) << "no poll after the stop";
        EXPECT_TRUE(reporting->reports.isEmpty());
        // Both rounds use the same session id, and the call count above has to start from zero in
        // each.
        service->calls.clear();
    }
}

TEST_F(QrLoginFixture, a_service_that_answers_at_once_is_polled_at_most_once_a_second) {
    service->creates = {answer(session("qr_1"))};
    // Nothing scripted: every poll is answered "pending" at once. Then a proper long poll.
    start();
    advance(10s);
    QList<qint64> starts;
    for (const auto& call : service->callsTo("qr_1")) starts.append(call.atMs);
    // Without at least two polls the spacing loop below would check nothing and pass.
    ASSERT_GE(starts.size(), 2);
    // Polls at 0, 1, and so on up to 10 s make eleven at most.
    EXPECT_LE(starts.size(), 11);
    for (qsizetype i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 1000) << i;

    // A poll the service held for 25 s is followed by the next one after the usual short pause.
    service->statuses = {status("pending", 25s)};
    service->calls.clear();
    // Within this second the next poll starts and takes the 25 s answer. The following advance
    // lets it return and leaves just enough time for one more poll.
    advance(1s);
    advance(25s + 50ms);
    const auto polls = service->callsTo("qr_1");
    ASSERT_EQ(polls.size(), 2);
    // 25,000 ms of holding plus the 50 ms pause. The one-second floor has long passed by then and
    // adds nothing.
    EXPECT_EQ(polls[1].atMs - polls[0].atMs, 25'050);
}

TEST_F(QrLoginFixture, failed_polls_are_reported_once_per_run_without_the_token) {
    // Created before the run starts, so whatever the controller prints from its first request on
    // is captured.
    MessageCapture console;
    // A failure text that echoes the request, as a proxy's error page might.
    const auto echoing = std::make_exception_ptr(
        TransportException(TransportFailureKind::badResponse, "X-QR-Poll-Token: " + kPollToken + " refused", 502));
    service->creates = {answer(session("qr_1"))};
    // Failures at 0, 2 and 4 s form the first run, which "pending" at 6 s breaks. Failures at 7
    // and 9 s form the second, and "scanned" arrives at 11 s. That gives six polls within the
    // first ten seconds.
    service->statuses = {failure(echoing), failure(echoing), failure(echoing), status("pending"),
                         failure(echoing), failure(echoing), status("scanned")};
    start();
    advance(10s);
    EXPECT_EQ(controller.state().phase, Phase::waiting) << "failed polls do not change what is shown";
    EXPECT_EQ(service->callsTo("qr_1").size(), 6) << "a failed poll is retried after 2 s";
    advance(1s);
    EXPECT_EQ(controller.state().phase, Phase::scanned);

    ASSERT_EQ(reporting->reports.size(), 2) << "one report for each unbroken run of failures";
    for (const auto& report : reporting->reports) {
        EXPECT_EQ(report.area, "qr_login");
        EXPECT_EQ(report.message, "status_poll_failed");
        ASSERT_EQ(report.context.size(), 1);
        EXPECT_EQ(report.context.first().first, "error");
        // The HTTP status must stay in the report for diagnosis, while the token echoed in the
        // failure text must not.
        EXPECT_TRUE(report.context.first().second.contains("502"));
        EXPECT_FALSE(report.context.first().second.contains(kPollToken));
    }
    EXPECT_FALSE(console.text().contains(kPollToken));
}

}  // namespace
}  // namespace ostrel::test
