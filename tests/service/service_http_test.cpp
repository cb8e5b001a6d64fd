// The service's HTTP layer: envelopes, routing, JSON bodies, deferred answers, request bounds and
// idle connections.
#include "app/features/appversion/data/remote_app_version.h"
#include "app/features/appversion/logic/update_decision.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/json/json.h"
#include "service/http/router.h"
#include "tests/support/service_fixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <stdexcept>

namespace ostrel::test {
namespace {

using service::HttpReply;
using service::Router;
using service::ServiceRequest;

// Each test starts its own service through ServiceFixture, adds throwaway routes where it needs
// them, sends real HTTP requests and compares statuses and often the exact body bytes. Handlers
// come in two shapes, a plain function returning a reply and a coroutine that answers later, and
// both must give the same envelopes. Time inside the service is moved by hand through the fake
// scheduler, while sockets run on the real event loop, so a test has to let events run before it
// looks at a connection. Raw requests are used where a normal client would not send the framing
// under test.
constexpr qint64 kJsonLimit = 1024;
// Larger than the JSON limit, so that one body size can be too big for a JSON route and still fine
// for a raw one.
constexpr qint64 kBodyLimit = 4096;

// The fixture gets the limits through its configure hook. Small values let the tests reach a limit
// with a few kilobytes.
ServiceFixture::Options smallLimits() {
    return {.configure = [](service::ServiceSettings& settings) {
        settings.maxJsonBodyBytes = kJsonLimit;
        settings.maxBodyBytes = kBodyLimit;
    }};
}

/// Routes the tests call: a JSON echo under "/v1", a raw upload outside it, path parameters.
void addTestRoutes(Router& router) {
    // Returns the parsed value rather than the received bytes, so an answer shows what the JSON
    // parser made of the body.
    router.add(Router::Method::Post, QStringLiteral("/v1/echo"),
               [](const ServiceRequest& request) { return service::okReply(request.json); });
    // Declared raw, so the body is not parsed as JSON, and it falls under maxBodyBytes instead of
    // maxJsonBodyBytes. The answer gives the size after any chunk framing has been removed.
    router.add(Router::Method::Post, QStringLiteral("/upload"),
               [](const ServiceRequest& request) {
                   return service::okReply(Json{{"size", request.body.size()}});
               },
               {.body = service::BodyFormat::raw});
    router.add(Router::Method::Get, QStringLiteral("/v1/items/{id}/parts/{part}"), [](const ServiceRequest& request) {
        return service::okReply(Json{{"id", request.param("id")}, {"part", request.param("part")}});
    });
}

// Adds the blank line that ends an HTTP header, so `head` must come without a trailing line break.
// Without `body` the request ends right after its header.
QByteArray rawRequest(const QByteArray& head, const QByteArray& body = {}) { return head + "\r\n\r\n" + body; }

TEST(ServiceHttp, health_route_answers_the_ok_envelope_in_key_order) {
    ServiceFixture fixture;
    const HttpResult result = fixture.get(QStringLiteral("/healthz"));
    EXPECT_EQ(result.status, 200);
    // Compared as bytes and not as parsed JSON, because a parsed comparison would not notice extra
    // whitespace in the envelope.
    EXPECT_EQ(result.body, R"({"code":0,"msg":"ok","data":{"status":"ok"}})");
}

TEST(ServiceHttp, without_published_versions_the_version_check_hears_of_nothing_newer) {
    ServiceFixture fixture;
    // Build 0 is the case most likely to see an update, since nearly any published number would be
    // higher. The reply goes through the app's own parser and decision, so both sides have to
    // agree on what an empty answer looks like.
    for (const qint64 local : {qint64(0), qint64(417)}) {
        const HttpResult result = fixture.get(QStringLiteral("/v1/app/versions/linux"));
        ASSERT_EQ(result.code(), 0) << result.body.toStdString();
        const RemoteAppVersion remote = RemoteAppVersion::fromJson(result.data()["version"]);
        EXPECT_FALSE(decideUpdate(local, remote).available) << "local build " << local;
    }
}

TEST(ServiceHttp, routes_match_by_path_and_method) {
    ServiceFixture fixture;
    addTestRoutes(fixture.service().router());

    struct Case {
        QByteArray method;
        QString path;
        int status;
        QByteArray body;
    };
    // The escaped slash in "a%2Fb" stays inside one segment and is decoded afterwards, giving the
    // id "a/b". A missing segment and an empty one both fail to match. A known path with the wrong
    // method gets 405 rather than 404.
    const Case cases[] = {
        {"GET", "/v1/items/a%2Fb/parts/7", 200, R"({"code":0,"msg":"ok","data":{"id":"a/b","part":"7"}})"},
        {"GET", "/v1/items/x/parts", 404, R"({"code":404,"msg":"not found","data":null})"},
        {"GET", "/v1/items//parts/7", 404, R"({"code":404,"msg":"not found","data":null})"},
        {"GET", "/v1/nowhere", 404, R"({"code":404,"msg":"not found","data":null})"},
        {"DELETE", "/v1/echo", 405, R"({"code":405,"msg":"method not allowed","data":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QByteArray(c.method + ' ' + c.path.toUtf8()).toStdString());
        const HttpResult result = fixture.request(c.method, c.path, {});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.body, c.body);
    }
}

TEST(ServiceHttp, json_bodies_are_parsed_and_malformed_ones_get_400) {
    ServiceFixture fixture;
    addTestRoutes(fixture.service().router());

    // "b" is sent before "a" and must come back that way, so neither parsing nor writing may sort
    // the keys.
    const HttpResult echoed = fixture.post(QStringLiteral("/v1/echo"), Json{{"b", 1}, {"a", "x"}});
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body, R"({"code":0,"msg":"ok","data":{"b":1,"a":"x"}})");

    // An object cut off in the middle, a complete value followed by more text, and bytes that are
    // not valid UTF-8.
    for (const QByteArray& body : {QByteArray("{\"a\":"), QByteArray("{} trailing"), QByteArray("\xff\xfe")}) {
        SCOPED_TRACE(body.toStdString());
        const HttpResult result = fixture.request("POST", QStringLiteral("/v1/echo"), body);
        EXPECT_EQ(result.status, 400);
        EXPECT_EQ(result.code(), 400);
        EXPECT_TRUE(result.data().is_null());
    }
}

TEST(ServiceHttp, bodies_nested_beyond_the_json_limit_get_400) {
    ServiceFixture fixture;
    addTestRoutes(fixture.service().router());
    struct Case {
        int levels;
        int status;
    };
    // 64 is the deepest body accepted and 65 the first refused. The last case expects 400 as well,
    // so its roughly 60000 bytes have to fit the default JSON body limit; a lower default would
    // turn it into 413.
    for (const Case& c : {Case{63, 200}, Case{64, 200}, Case{65, 400}, Case{30000, 400}}) {
        SCOPED_TRACE(c.levels);
        // The object itself is one level and the arrays supply the rest: 3 levels give {"a":[[]]}.
        const QByteArray body = "{\"a\":" + QByteArray(c.levels - 1, '[') + QByteArray(c.levels - 1, ']') + '}';
        const HttpResult result = fixture.request("POST", QStringLiteral("/v1/echo"), body);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 400) EXPECT_EQ(result.msg(), "malformed JSON body: JSON nested deeper than 64 levels");
    }
    // The service must still answer after the body with 30000 levels.
    EXPECT_EQ(fixture.get(QStringLiteral("/healthz")).status, 200);
}

TEST(ServiceHttp, handler_failures_answer_their_envelope_or_500) {
    ServiceFixture fixture;
    Router& router = fixture.service().router();
    router.add(Router::Method::Get, QStringLiteral("/v1/refused"), [](const ServiceRequest&) -> HttpReply {
        // The HTTP status is 400 while the envelope carries 10012; the checks below make sure the
        // two are not mixed up.
        throw service::HttpError(service::errorReply(400, QStringLiteral("wrong code"), 10012));
    });
    router.add(Router::Method::Get, QStringLiteral("/v1/broken"),
               [](const ServiceRequest&) -> HttpReply { throw std::runtime_error("disk on fire"); });
    router.add(Router::Method::Get, QStringLiteral("/v1/later/refused"), [](ServiceRequest) -> QCoro::Task<HttpReply> {
        // The handler suspends before it throws, so the exception arrives through the task, after
        // the router's call to the handler has returned. A try block around that call alone would
        // miss it.
        co_await nextTurn();
        throw service::HttpError(service::errorReply(400, QStringLiteral("wrong code"), 10012));
    });
    router.add(Router::Method::Get, QStringLiteral("/v1/later/broken"), [](ServiceRequest) -> QCoro::Task<HttpReply> {
        co_await nextTurn();
        throw std::runtime_error("disk on fire");
    });

    for (const QString& path : {QStringLiteral("/v1/refused"), QStringLiteral("/v1/later/refused")}) {
        const HttpResult result = fixture.get(path);
        EXPECT_EQ(result.status, 400) << path.toStdString();
        EXPECT_EQ(result.body, R"({"code":10012,"msg":"wrong code","data":null})") << path.toStdString();
    }
    // An exception that is not an HttpError becomes a fixed 500 answer. Its own text, "disk on
    // fire", must not reach the client.
    for (const QString& path : {QStringLiteral("/v1/broken"), QStringLiteral("/v1/later/broken")}) {
        const HttpResult result = fixture.get(path);
        EXPECT_EQ(result.status, 500) << path.toStdString();
        EXPECT_EQ(result.body, R"({"code":500,"msg":"internal error","data":null})") << path.toStdString();
    }
}

TEST(ServiceHttp, deferred_handler_answers_after_waiting_with_its_request_copy) {
    ServiceFixture fixture;
    fixture.service().router().add(Router::Method::Post, QStringLiteral("/v1/slow"),
                                   [](ServiceRequest request) -> QCoro::Task<HttpReply> {
                                       co_await nextTurn();
                                       co_await nextTurn();
                                       // Reads the path and the JSON after both waits, which is
                                       // where a request that was not kept alive would show.
                                       co_return service::okReply(Json{{"path", request.path}, {"echo", request.json}});
                                   });
    const HttpResult result = fixture.post(QStringLiteral("/v1/slow"), Json{{"n", 3}});
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"code":0,"msg":"ok","data":{"path":"/v1/slow","echo":{"n":3}}})");
}

TEST(ServiceHttp, deferred_answer_to_a_client_that_left_is_dropped) {
    ServiceFixture fixture;
    // The flags are shared pointers because the handler, stored in the router, holds them together
    // with the test.
    auto answered = std::make_shared<bool>(false);
    auto waiting = std::make_shared<bool>(false);
    fixture.service().router().add(Router::Method::Get, QStringLiteral("/v1/wait"),
                                   [&fixture, answered, waiting](ServiceRequest) -> QCoro::Task<HttpReply> {
                                       *waiting = true;
                                       // Sleeps on fake time, so the handler stays suspended until
                                       // the test advances the clock.
                                       co_await fixture.fakeScheduler().sleep(std::chrono::seconds(30));
                                       *answered = true;
                                       co_return service::okReply();
                                   });

    QNetworkAccessManager network;
    // Keeps a configured proxy from standing between the client and the local service.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = network.get(QNetworkRequest(QUrl(fixture.baseUrl() + "/v1/wait")));
    // Let the request reach the handler, then leave.
    for (int i = 0; i < 50 && !*waiting; ++i) drainEvents();
    ASSERT_TRUE(*waiting);
    // Aborting ends the request, clearing the cache drops the client's connections, and the
    // drained events let the service notice. All of this has to happen before the clock moves, or
    // the handler would answer a client that is still there.
    reply->abort();
    delete reply;
    network.clearConnectionCache();
    drainEvents();

    // The handler is not cancelled when its client leaves: it wakes after 30 seconds, runs to its
    // end, and its reply has nowhere to go. The health request then shows that this did no harm.
    fixture.fakeScheduler().advance(std::chrono::seconds(30));
    EXPECT_TRUE(*answered);
    EXPECT_EQ(fixture.get(QStringLiteral("/healthz")).status, 200);
}

TEST(ServiceHttp, idle_connections_are_closed_after_the_bound_unless_a_request_is_pending) {
    // The fake clock in this test runs 14, 16, 41 and 57 seconds. Idle connections go between 14
    // and 16, the slow answer comes by 41, and its connection closes by 57.
    ServiceFixture fixture({.configure = [](service::ServiceSettings& s) { s.httpIdleTimeout = std::chrono::seconds(15); }});
    FakeScheduler& time = fixture.fakeScheduler();
    auto slowStarted = std::make_shared<bool>(false);
    fixture.service().router().add(Router::Method::Get, QStringLiteral("/v1/slow"),
                                   [&time, slowStarted](ServiceRequest) -> QCoro::Task<HttpReply> {
                                       *slowStarted = true;
                                       // Longer than the 15 second bound, so the connection would
                                       // be closed before its answer if waiting counted as idle.
                                       co_await time.sleep(std::chrono::seconds(40));
                                       co_return service::okReply();
                                   });
    // Socket events arrive in real time even though the service's clock is fake. This runs the
    // event loop in steps of up to 10 ms until `done` holds, gives up after about 5 seconds, and
    // returns the final state.
    const auto turnUntil = [](const std::function<bool()>& done) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        return done();
    };
    const auto open = [](QTcpSocket& socket) { return socket.state() == QAbstractSocket::ConnectedState; };

    // A burst larger than a default listen queue: every one of them is accepted and then closed.
    std::vector<std::unique_ptr<QTcpSocket>> silent(400);
    for (auto& socket : silent) {
        socket = std::make_unique<QTcpSocket>();
        // These sockets never send a byte, so they also cover connections that were idle from the
        // start.
        socket->connectToHost(QStringLiteral("127.0.0.1"), fixture.service().port());
    }
    QTcpSocket keptAlive, waiting;
    for (QTcpSocket* socket : {&keptAlive, &waiting})
        socket->connectToHost(QStringLiteral("127.0.0.1"), fixture.service().port());
    ASSERT_TRUE(turnUntil([&] {
        return open(keptAlive) && open(waiting) &&
               std::all_of(silent.begin(), silent.end(), [&](const auto& s) { return open(*s); });
    }));
    keptAlive.write(rawRequest("GET /healthz HTTP/1.1\r\nHost: x"));
    waiting.write(rawRequest("GET /v1/slow HTTP/1.1\r\nHost: x"));
    // Both conditions must hold before time moves. The handler sets its flag and goes to sleep in
    // the same turn, so its 40 seconds start at fake time 0.
    ASSERT_TRUE(turnUntil([&] { return keptAlive.bytesAvailable() > 0 && *slowStarted; }));
    keptAlive.readAll();

    time.advance(std::chrono::seconds(14));
    ASSERT_TRUE(turnUntil([&] { return open(keptAlive); }));
    // 14 + 2 = 16 seconds, past the bound of 15, for the silent sockets as well as for the one
    // already answered.
    time.advance(std::chrono::seconds(2));
    EXPECT_TRUE(turnUntil([&] {
        return !open(keptAlive) && std::none_of(silent.begin(), silent.end(), [&](const auto& s) { return open(*s); });
    }));
    EXPECT_TRUE(open(waiting)) << "a connection waiting for its answer is not idle";

    // 16 + 25 = 41 seconds, just past the handler's 40.
    time.advance(std::chrono::seconds(25));
    ASSERT_TRUE(turnUntil([&] { return waiting.bytesAvailable() > 0; }));
    EXPECT_TRUE(waiting.readAll().startsWith("HTTP/1.1 200"));
    // Once the answer is sent the connection counts as idle again, and another 16 seconds are
    // enough to close it.
    time.advance(std::chrono::seconds(16));
    EXPECT_TRUE(turnUntil([&] { return !open(waiting); }));
}

TEST(ServiceHttp, bodies_over_their_limit_get_413_and_bodies_within_pass) {
    ServiceFixture fixture(smallLimits());
    addTestRoutes(fixture.service().router());

    // A valid JSON string whose two quotes count towards the size: 1022 + 2 = 1024 bytes.
    const QByteArray jsonAtLimit = '"' + QByteArray(kJsonLimit - 2, 'a') + '"';
    struct Case {
        const char* name;
        QString path;
        QByteArray body;
        int status;
    };
    // The extra space in the second case leaves the JSON valid, so its size alone can cause the
    // refusal. The uploads try exactly 4096 bytes, one more, and 64 times as many.
    const Case cases[] = {
        {"JSON at its limit", "/v1/echo", jsonAtLimit, 200},
        {"JSON one byte over", "/v1/echo", jsonAtLimit + ' ', 413},
        {"upload over the JSON limit", "/upload", QByteArray(kBodyLimit, 'b'), 200},
        {"upload over its limit", "/upload", QByteArray(kBodyLimit + 1, 'b'), 413},
        {"upload far over its limit", "/upload", QByteArray(64 * kBodyLimit, 'b'), 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same content type goes to both routes, so the limit has to follow from the route and
        // not from the header.
        const HttpResult result =
            fixture.request("POST", c.path, c.body, {{"Content-Type", "application/octet-stream"}});
        EXPECT_EQ(result.status, c.status);
        if (c.status == 413) {
            EXPECT_EQ(result.body, R"({"code":413,"msg":"payload too large","data":null})");
        }
    }
    // A refused upload leaves the service serving.
    EXPECT_EQ(fixture.get(QStringLiteral("/healthz")).status, 200);
}

TEST(ServiceHttp, declared_length_is_refused_before_the_body_arrives) {
    ServiceFixture fixture(smallLimits());
    addTestRoutes(fixture.service().router());

    // The body never comes: only the header can have triggered the answer.
    const auto responses =
        fixture.sendRaw(rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000"));
    // ASSERT, because the next lines index the first response.
    ASSERT_EQ(responses.size(), 1);
    EXPECT_EQ(responses[0].status, 413);
    EXPECT_EQ(responses[0].body, R"({"code":413,"msg":"payload too large","data":null})");
}

TEST(ServiceHttp, raw_framing_cases) {
    ServiceFixture fixture(smallLimits());
    addTestRoutes(fixture.service().router());

    // Each upload that succeeds carries the six bytes "abcdef", so one expected body serves them
    // all. Counting chunk sizes or extensions as content would change the 6.
    const QByteArray okUpload = R"({"code":0,"msg":"ok","data":{"size":6}})";
    struct Case {
        const char* name;
        QByteArray request;
        QList<int> statuses;
    };
    // Chunk sizes are hexadecimal: two chunks of 0x800 are 2048 + 2048 = 4096, exactly the limit,
    // and the last single byte goes over it. In the pipelined case a body cut at the wrong place
    // would spoil the request after it. The oversized header has no closing blank line, so it must
    // be refused while still incomplete.
    const Case cases[] = {
        {"chunked within the limit",
         rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked",
                    "3\r\nabc\r\n3;ext=1\r\ndef\r\n0\r\n\r\n"),
         {200}},
        {"chunked growing over the limit",
         rawRequest(
             "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked",
             "800\r\n" + QByteArray(0x800, 'c') + "\r\n800\r\n" + QByteArray(0x800, 'c') + "\r\n1\r\nc\r\n0\r\n\r\n"),
         {413}},
        {"pipelined requests are followed one by one",
         rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 6", "abcdef") +
             rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked", "6\r\nabcdef\r\n0\r\n\r\n") +
             rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 6", "abcdef"),
         {200, 200, 200}},
        {"unreadable length", rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc"), {400}},
        {"conflicting lengths",
         rawRequest("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nContent-Length: 4", "abcd"),
         {400}},
        {"oversized header", "GET /healthz HTTP/1.1\r\nX-Filler: " + QByteArray(70 * 1024, 'f'), {431}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Passes the number of answers expected, as the pipelined case gets three over one
        // connection.
        const auto responses = fixture.sendRaw(c.request, int(c.statuses.size()));
        QList<int> statuses;
        for (const RawResponse& response : responses) {
            statuses.append(response.status);
            if (response.status == 200) {
                EXPECT_EQ(response.body, okUpload);
            }
        }
        // Comparing whole lists checks the number of answers and their order, not just each
        // status.
        EXPECT_EQ(statuses, c.statuses);
    }
}

}  // namespace
}  // namespace ostrel::test
