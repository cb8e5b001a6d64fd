// The REST client against the stand-in service over loopback: sign-in, the shared refresh on 401,
// the retry schedule, session loss, path segments and malformed replies.
#include "app/core/network/api_exception.h"
#include "app/core/models/format_exception.h"
#include "app/core/network/api_path.h"
#include "app/core/providers/rest_user_fetcher.h"
#include "app/core/services/device/device_api.h"
#include "service/http/router.h"
#include "service/store/service_store.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <QTcpServer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using service::HttpReply;
using service::Router;
using service::ServiceRequest;
using namespace std::chrono_literals;

// Counts the refresh tokens the service has issued. A sign-in adds a row and a refresh adds
// another without removing the old one, so the tests read the number of refreshes from the
// difference: 1 after sign-in, 2 after one refresh.
qint64 refreshTokenRows(RestTestEnv& env) {
    return env.service.service().store().query("SELECT COUNT(*) AS n FROM refresh_tokens").first().value("n").toLongLong();
}

/// Both requests start before either is awaited, so they are in flight together.
QCoro::Task<std::pair<JsonValue, JsonValue>> together(QCoro::Task<JsonValue> first, QCoro::Task<JsonValue> second) {
    // Awaiting in a fixed order does not hold the second request back; it just fixes the order of
    // the results, whichever reply comes first.
    JsonValue a = co_await std::move(first);
    JsonValue b = co_await std::move(second);
    co_return std::pair{a, b};
}

// Runs the call and returns a copy of the exception it throws, for checks on its fields. An
// exception of an unrelated type passes through and fails the test under its own name; a call that
// throws nothing ends in the runtime_error below, which lies outside the try and so cannot be
// caught as E.
template <typename E>
E failureOf(std::function<void()> call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("the expected exception was not thrown");
}

// Checks that the token from the sign-in is accepted by a protected route, by comparing the
// profile it returns with the user named in the session.
TEST(ApiClient, code_sign_in_gives_a_session_the_service_accepts) {
    RestTestEnv env;
    const Json session = env.signIn();
    EXPECT_FALSE(session["access_token"].get<QString>().isEmpty());
    EXPECT_EQ(session["user"]["phone"], "+8613800000001");

    const JsonValue me = env.run(env.client->get("/users/me"));
    EXPECT_EQ((*me)["code"], 0);
    EXPECT_EQ((*me)["data"]["id"], session["user"]["id"]);
    // The request carried this installation's device id.
    const JsonValue devices = env.run(env.client->get("/devices/me"));
    EXPECT_EQ((*devices)["data"]["devices"].size(), 0u);
}

// Two requests meet the expired token together. If each refreshed for itself, the row count would
// be 3 and the hook would run twice.
TEST(ApiClient, concurrent_401s_share_one_refresh_and_each_request_is_sent_again) {
    RestTestEnv env;
    env.signIn();
    const QString before = *env.tokens->accessToken();
    int refreshedHookCalls = 0;
    env.client->setOnTokenRefreshed([&](QString) -> QCoro::Task<void> {
        ++refreshedHookCalls;
        co_return;
    });
    // The starting point for the count further down: the sign-in issued the one row there is.
    ASSERT_EQ(refreshTokenRows(env), 1);

    env.scheduler->advance(16min);  // the access token (15 min) has expired
    const auto [me, devices] = env.run(together(env.client->get("/users/me"), env.client->get("/devices/me")));

    EXPECT_EQ((*me)["code"], 0);
    EXPECT_EQ((*devices)["code"], 0);
    EXPECT_EQ(refreshTokenRows(env), 2) << "exactly one refresh issued a new refresh token";
    EXPECT_EQ(refreshedHookCalls, 1);
    EXPECT_NE(*env.tokens->accessToken(), before);
}

// Covers a refresh that the service refuses, as opposed to one that gets no answer, which keeps
// the tokens.
TEST(ApiClient, a_failed_refresh_removes_the_tokens_and_reports_the_session_lost) {
    RestTestEnv env;
    env.signIn();
    int lost = 0;
    env.client->setOnAuthLost([&]() -> QCoro::Task<void> {
        ++lost;
        co_return;
    });
    // The refresh token is revoked elsewhere (a sign-out on the service) and the access token expires.
    env.service.post("/v1/auth/logout", Json{{"refresh_token", *env.tokens->refreshToken()}});
    // With the access token past its 15 minutes the request depends on a refresh, and the revoked
    // token cannot give one.
    env.scheduler->advance(16min);

    const auto failure = failureOf<TransportException>([&] { env.run(env.client->get("/users/me")); });
    EXPECT_EQ(failure.httpStatus(), 401);
    EXPECT_EQ(lost, 1);
    // Both tokens have to go: a refresh token left behind would be tried again on the next
    // request.
    EXPECT_FALSE(env.tokens->accessToken());
    EXPECT_FALSE(env.tokens->refreshToken());
    // Nothing left to lose: a later 401 does not report it again.
    EXPECT_THROW(env.run(env.client->get("/users/me")), TransportException);
    // The second request fails like the first but finds no tokens to remove, so the count stays at
    // 1 and the user is told of the sign-out once.
    EXPECT_EQ(lost, 1);
}

// The service can report 401 in the body while the HTTP status is 200. Three routes cover the
// cases: a 401 that a refresh cures, one that it does not cure, and one under /auth/. The calls
// counter is set back before each case, while the token rows add up.
TEST(ApiClient, envelope_code_401_refreshes_once_except_under_auth) {
    RestTestEnv env;
    env.signIn();
    const QString firstToken = *env.tokens->accessToken();
    int calls = 0;
    Router& router = env.service.service().router();
    // Answers 401 inside an HTTP 200 to the first token only.
    router.add(Router::Method::Get, "/v1/test/stale-token", [&](const ServiceRequest& request) {
        ++calls;
        // Compares the whole header with the token of the sign-in, so the answer turns to success
        // as soon as the client sends a refreshed token.
        if (request.header("Authorization") == "Bearer " + firstToken.toUtf8())
            return service::errorReply(200, "token expired", 401);
        return service::okReply(Json{{"fresh", true}});
    });
    router.add(Router::Method::Get, "/v1/test/always-401", [&](const ServiceRequest&) {
        ++calls;
        return service::errorReply(200, "no", 401);
    });
    router.add(Router::Method::Get, "/v1/auth/test-401", [&](const ServiceRequest&) {
        ++calls;
        return service::errorReply(200, "no", 401);
    });
    env.scheduler->advance(2s);  // a new token differs from the first

    const JsonValue fresh = env.run(env.client->get("/test/stale-token"));
    EXPECT_EQ((*fresh)["data"]["fresh"], true);
    // One call with the old token and one with the new; the caller sees just the second answer.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(refreshTokenRows(env), 2);

    calls = 0;
    env.scheduler->advance(2s);
    const auto again = failureOf<ApiException>([&] { env.run(env.client->get("/test/always-401")); });
    EXPECT_EQ(again.code(), 401);
    // The route keeps answering 401, so without a limit of one refresh per request the client
    // would loop. The second 401 reaches the caller as an ApiException.
    EXPECT_EQ(calls, 2) << "the re-sent request is not refreshed a second time";
    EXPECT_EQ(refreshTokenRows(env), 3);

    calls = 0;
    // One call and an unchanged row count: the error is passed on at once. A refresh here could
    // set off another one, as the refresh route itself lies under /auth/.
    EXPECT_THROW(env.run(env.client->get("/auth/test-401")), ApiException);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(refreshTokenRows(env), 3) << "paths under /auth/ never refresh";
}

// Tells apart what may be repeated: a GET answered with 503 is, while a 404 would come out the
// same again and a POST might take effect twice.
TEST(ApiClient, get_is_retried_after_200_and_400_ms_while_404_and_post_are_not) {
    RestTestEnv env;
    QList<qint64> attempts;
    Router& router = env.service.service().router();
    router.add(Router::Method::Get, "/v1/test/flaky", [&](const ServiceRequest&) {
        attempts.append(env.scheduler->nowMs());
        // The attempt is appended before the size is checked, so attempts 1 and 2 get 503 and
        // attempt 3 succeeds.
        return attempts.size() < 3 ? service::errorReply(503, "busy") : service::okReply(Json{{"ok", true}});
    });
    int posts = 0;
    router.add(Router::Method::Post, "/v1/test/flaky", [&](const ServiceRequest&) {
        ++posts;
        return service::errorReply(503, "busy");
    });
    int missing = 0;
    router.add(Router::Method::Get, "/v1/test/missing", [&](const ServiceRequest&) {
        ++missing;
        return service::errorReply(404, "missing");
    });

    const JsonValue answer = env.run(env.client->get("/test/flaky"));
    EXPECT_EQ((*answer)["data"]["ok"], true);
    ASSERT_EQ(attempts.size(), 3);
    // Times are read from the fake clock. The lower bounds are the waits themselves; the upper
    // bounds leave room for time that passes while a reply is awaited, yet stay below twice the
    // wait, so 200 and 400 cannot be mistaken for each other.
    EXPECT_GE(attempts[1] - attempts[0], 200);
    EXPECT_LT(attempts[1] - attempts[0], 400);
    EXPECT_GE(attempts[2] - attempts[1], 400);
    EXPECT_LT(attempts[2] - attempts[1], 800);

    EXPECT_EQ(failureOf<TransportException>([&] { env.run(env.client->get("/test/missing")); }).httpStatus(), 404);
    // A single hit although the method is GET: the status decides here.
    EXPECT_EQ(missing, 1);
    EXPECT_EQ(failureOf<TransportException>([&] { env.run(env.client->post("/test/flaky", Json::object())); })
                  .httpStatus(),
              503);
    EXPECT_EQ(posts, 1);
}

// Uses a port on which nothing listens, so that connecting fails at once, without a timeout.
TEST(ApiClient, connection_errors_are_retried_three_times_then_reported) {
    RestTestEnv env;
    QTcpServer closed;
    // Port 0 lets the system choose a free one. It has to be read before close(), because a
    // QTcpServer that is not listening reports port 0.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    auto client = env.makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));

    const qint64 start = env.scheduler->nowMs();
    const auto failure = failureOf<TransportException>([&] { env.run(client->get("/users/me")); });
    EXPECT_EQ(failure.kind(), TransportFailureKind::connectionError);
    // 200 ms before the second attempt and 400 ms before the third make 600 ms, so the elapsed
    // time stands in for the number of attempts, which no server is there to count.
    EXPECT_GE(env.scheduler->nowMs() - start, 600);
}

// An id is data and must not change the route. Slash, question mark and hash would each end or
// split the path segment if they were sent as they are.
TEST(ApiClient, ids_with_slash_or_question_mark_reach_the_service_as_one_segment) {
    RestTestEnv env;
    const Json session = env.signIn();
    RestUserFetcher fetcher(env.client);

    // Put in unescaped, this id would turn the path into /users/me and cut off the rest as query
    // and fragment. The 404 that carries the complete id back shows that it arrived in one piece.
    const auto missing = failureOf<ApiException>([&] { env.run(fetcher.fetchUser("usr_1/../me?x=1#y")); });
    EXPECT_EQ(missing.code(), 404);
    ASSERT_TRUE(missing.data());
    // Two dereferences: one for the optional, one for the JSON value inside it.
    EXPECT_EQ((**missing.data())["id"], "usr_1/../me?x=1#y");

    const JsonValue found = env.run(fetcher.fetchUser(session["user"]["id"].get<QString>()));
    EXPECT_EQ((*found)["data"]["id"], session["user"]["id"]);
    EXPECT_FALSE((*found)["data"].contains("phone")) << "other users' profiles carry no phone number";

    // A device id is one segment too: removing "a/b" cannot reach another route.
    RestDeviceApi devices(env.client, env.deviceIds, "1.0");
    EXPECT_EQ(failureOf<ApiException>([&] { env.run(devices.removeDevice("me/x")); }).code(), 404);

    // An id of dots would be resolved into its parent route: it is refused before anything is sent.
    for (const QString& id : {QStringLiteral(".."), QStringLiteral(".")}) {
        // Escaping does not help here, since dots need no escaping and a path of dots is resolved
        // as a step upwards. The error is therefore caught as the general AppException and told
        // apart by its text.
        const auto refused = failureOf<AppException>([&] { env.run(devices.removeDevice(id)); });
        EXPECT_TRUE(refused.message().contains(QStringLiteral("dot segment"))) << id.toStdString();
    }
}

// Feeds the client bodies that are not JSON, not an object, or have fields of the wrong type. The
// caller should get an empty object or a typed exception, and no half-read values.
TEST(ApiClient, malformed_replies_give_empty_answers_or_clean_errors) {
    RestTestEnv env;
    int deviceLists = 0;
    CannedHttpServer canned([&](const CannedRequest& request) -> std::optional<CannedReply> {
        const QByteArray path = request.target;
        if (path.endsWith("/html")) return CannedReply{200, {{"Content-Type", "text/html"}}, "<html>oops</html>"};
        if (path.endsWith("/array")) return CannedReply{200, {}, "[1,2,3]"};
        // The counter grows just for this path, because && stops at the first false part. The
        // first list request gets a string in place of the data object; the second falls through
        // to the next line and gets a numeric device id.
        if (path.endsWith("/devices/me") && ++deviceLists == 1)
            return CannedReply{200, {}, R"({"code":0,"data":"nothing"})"};
        if (path.endsWith("/devices/me"))
            return CannedReply{200, {}, R"({"code":0,"data":{"devices":[{"device_id":7}]}})"};
        // The answer for other paths: the code is a number written as a string, the message a
        // list. The client reads the code as 12 and, having no text, gives an empty message.
        return CannedReply{200, {}, R"({"code":"12","msg":["not text"]})"};
    });
    auto client = env.makeClient(canned.origin());

    EXPECT_TRUE(env.run(client->get("/html"))->empty());
    EXPECT_TRUE(env.run(client->get("/array"))->empty());
    const auto error = failureOf<ApiException>([&] { env.run(client->get("/other")); });
    EXPECT_EQ(error.code(), 12);
    EXPECT_EQ(error.message(), "");

    RestDeviceApi devices(client, env.deviceIds, {});
    // The two calls look alike but get different replies, in the order set by the handler: data of
    // the wrong type counts as an empty list, whereas a list entry with a bad id is an error.
    EXPECT_TRUE(env.run(devices.listMyDevices()).isEmpty());
    EXPECT_THROW(env.run(devices.listMyDevices()), FormatException) << "a device id that is no string";
    EXPECT_THROW(env.run(client->get("/other-query", {{"q", "a&b=c+d é"}, {"limit", "30"}})), ApiException);
    // The call above fails on the default reply, but what matters is what was sent. Inside the
    // value, & = and + are escaped so that they do not read as separators or a space; the space
    // becomes %20 and é its two UTF-8 bytes. The parameters keep their order.
    EXPECT_EQ(canned.requests().last().target, "/v1/other-query?q=a%26b%3Dc%2Bd%20%C3%A9&limit=30");
    // The request headers: the platform and this installation's id.
    const CannedRequest& sent = canned.requests().first();
    EXPECT_EQ(sent.header("X-Platform"), "mobile");
    EXPECT_EQ(sent.header("X-Device-Id"), env.deviceIds->deviceId().toUtf8());
    EXPECT_TRUE(sent.header("Authorization").isEmpty()) << "no token, no header";
}

// A server that takes requests and does not reply. The request count runs on through both halves
// of the test.
TEST(ApiClient, a_silent_service_times_out_on_receive_and_long_polls_are_not_retried) {
    RestTestEnv env;
    CannedHttpServer silent([](const CannedRequest&) { return std::nullopt; });
    auto client = env.makeClient(silent.origin());

    qint64 start = env.scheduler->nowMs();
    auto failure =
        failureOf<TransportException>([&] { env.run(client->get("/users/me"), TimeLapse::jumpWhenQuiet); });
    EXPECT_EQ(failure.kind(), TransportFailureKind::receiveTimeout);
    EXPECT_EQ(silent.requests().size(), 3);
    // Three attempts of 15 seconds each plus the waits of 200 and 400 ms: at least 45,600 ms on
    // the fake clock.
    EXPECT_GE(env.scheduler->nowMs() - start, 3 * 15'000 + 600);

    start = env.scheduler->nowMs();
    failure = failureOf<TransportException>(
        [&] { env.run(client->getWithHeaders("/auth/qr/status", {}, {}, 30s), TimeLapse::jumpWhenQuiet); });
    EXPECT_EQ(failure.kind(), TransportFailureKind::receiveTimeout);
    // Three requests from the first half plus one: the long poll was sent a single time.
    EXPECT_EQ(silent.requests().size(), 4);
    EXPECT_GE(env.scheduler->nowMs() - start, 30'000);
    // The upper bound rules out a repeat, which would bring the time to about 60 seconds.
    EXPECT_LT(env.scheduler->nowMs() - start, 31'000);
}

// Requests wait on a shared refresh, so one without an answer would block them for good unless it
// had a time limit of its own.
TEST(ApiClient, a_hung_refresh_gives_up_instead_of_holding_every_request) {
    RestTestEnv env;
    CannedHttpServer silent([](const CannedRequest&) { return std::nullopt; });
    auto client = env.makeClient(silent.origin());
    // This text cannot be read as a token with an expiry time, so the client goes for a refresh
    // before anything else, as the first request in the log shows.
    env.run(env.tokens->setAccessToken(QStringLiteral("not.a.jwt")));
    env.run(env.tokens->setRefreshToken(QStringLiteral("r")));

    const qint64 start = env.scheduler->nowMs();
    EXPECT_FALSE(env.run(client->ensureValidAccessToken(), TimeLapse::jumpWhenQuiet));
    EXPECT_EQ(silent.requests().first().target, "/v1/auth/refresh");
    EXPECT_LE(env.scheduler->nowMs() - start, 30'000);
    // No answer says nothing about whether the session is still valid, so the refresh token is
    // kept for a later try; a refusal by the service does remove it.
    EXPECT_TRUE(env.tokens->refreshToken()) << "a refresh that got no answer signs nobody out";
}

// Brackets the point of refresh from both sides: at 11 of 15 minutes the token is kept, at 12 of
// 15 it is replaced.
TEST(ApiClient, ensure_valid_access_token_refreshes_only_near_expiry) {
    RestTestEnv env;
    EXPECT_FALSE(env.run(env.client->ensureValidAccessToken())) << "no token";
    env.signIn();
    const QString first = *env.tokens->accessToken();

    env.scheduler->advance(11min);  // 73 % of 15 minutes
    EXPECT_TRUE(env.run(env.client->ensureValidAccessToken()));
    EXPECT_EQ(*env.tokens->accessToken(), first);

    env.scheduler->advance(1min);  // 80 %
    EXPECT_TRUE(env.run(env.client->ensureValidAccessToken()));
    EXPECT_NE(*env.tokens->accessToken(), first);
    // One row from the sign-in and one from the refresh at 80 %: the check at 73 % caused none.
    EXPECT_EQ(refreshTokenRows(env), 2);

    // A session cleared meanwhile makes a refresh in flight store nothing.
    env.scheduler->advance(13min);
    // The task is already running when it is stored, so the refresh is on its way before
    // invalidateSession() is called. Started after that call, it would not test the race.
    auto refreshing = env.client->ensureValidAccessToken();
    env.client->invalidateSession();
    const QString beforeInvalidation = *env.tokens->accessToken();
    // The refresh may well succeed on the service, but its result belongs to a session that has
    // ended. The caller gets false and the stored token stays what it was.
    EXPECT_FALSE(env.run(std::move(refreshing)));
    EXPECT_EQ(*env.tokens->accessToken(), beforeInvalidation);
}

}  // namespace
}  // namespace ostrel::test
