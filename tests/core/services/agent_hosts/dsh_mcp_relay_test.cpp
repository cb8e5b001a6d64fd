// The harness tool relay on the shared loopback server, between a client playing the harness and
// a canned tool server playing a turn's grant.
#include "app/core/network/http_transport.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/framework/async/run_task.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/canned_http_server.h"

#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Exercises the relay over real HTTP: first with no grant behind it, then forwarding to one, and
// last announcing tool changes on an open stream. post sends the harness's messages with the
// relay's token, while setUpstream decides where the relay passes them on. The relay remembers the
// handshake it has seen and repeats it to a grant, so a test of forwarding sends initialize and
// the initialized notification before it calls setUpstream. The server listens before the relay
// starts on it.
class DshMcpRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        relay = DshMcpRelay::start(server, scheduler);
    }

    /// (status, body) of one request from the harness's side.
    std::pair<int, QByteArray> post(const Json& message, const QByteArray& token = {}) {
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(relay->endpoint());
        // An empty token stands for the relay's own, so post cannot send a request without
        // authorization; the refusal test builds its requests by hand for that reason.
        request.headers = {{"content-type", "application/json"},
                           {"authorization", "Bearer " + (token.isEmpty() ? relay->token().toUtf8() : token)}};
        request.body = dumpJson(message);
        // Error statuses are wanted as ordinary responses here, so the tests can compare the code
        // and the body.
        request.acceptAnyStatus = true;
        const HttpResponse response = runTask(transport.send(std::move(request)));
        return {response.status, response.body};
    }
    // Messages built here carry an id and therefore expect an answer. Notifications have none, so
    // the tests write them out by hand.
    static Json rpc(int id, const char* method, Json params = Json::object()) {
        return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
    }
    static Json bodyOf(const std::pair<int, QByteArray>& answer) {
        // An empty or unreadable body becomes JSON null, which is how the case table below writes
        // "no answer".
        return parseJson(answer.second).value_or(Json());
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    LoopbackHttpServer server{{.maxBodyBytes = 8 * 1024 * 1024}, *scheduler};
    HttpTransport transport{scheduler};
    std::shared_ptr<DshMcpRelay> relay;
};

TEST_F(DshMcpRelayTest, only_the_relay_token_passes_and_the_refusal_carries_the_bearer_challenge) {
    // This token is registered with the shared server, yet it must not open the relay: being known
    // to the server is not enough.
    server.addToken("other-service-token");
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        for (const QByteArray& token : {QByteArray(), QByteArray("other-service-token"), QByteArray("nope")}) {
            HttpRequest request;
            request.method = method;
            request.url = QUrl(relay->endpoint());
            // Here an empty token means no authorization header at all, which must be refused in
            // the same way as a wrong one.
            if (!token.isEmpty()) request.headers.append({"authorization", "Bearer " + token});
            if (method == "POST") request.body = dumpJson(rpc(1, "tools/list"));
            request.acceptAnyStatus = true;
            const HttpResponse response = runTask(transport.send(std::move(request)));
            EXPECT_EQ(response.status, 401) << method.constData() << " " << token.constData();
            EXPECT_EQ(response.header("www-authenticate"), "Bearer");
        }
    }
    EXPECT_EQ(relay->token().size(), 32);
    // Lower-case hex digits can stand in the YAML block and in the header without quoting or
    // escaping.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(relay->token()).hasMatch());
}

TEST_F(DshMcpRelayTest, before_any_grant_the_relay_answers_the_handshake_and_lists_nothing) {
    struct Case {
        Json request;
        int status;
        Json answer;
    };
    // A known protocol version is echoed, an unknown one is answered with 2025-06-18. Listing
    // without a grant succeeds with no tools, while a call fails; that failure still travels with
    // HTTP 200, because JSON-RPC puts its errors in the body. The notification has no id, so it
    // gets 202 and no body.
    const std::vector<Case> cases{
        {rpc(1, "initialize", {{"protocolVersion", "2024-11-05"}}), 200,
         Json::parse(R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",
            "capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"ostrel-relay","version":"1"}}})")},
        {rpc(2, "initialize", {{"protocolVersion", "1999-01-01"}}), 200,
         Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{"protocolVersion":"2025-06-18",
            "capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"ostrel-relay","version":"1"}}})")},
        {{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}, 202, Json()},
        {rpc(3, "tools/list"), 200, Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})")},
        {rpc(4, "tools/call", {{"name", "send_file"}}), 200,
         Json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"no active turn"}})")},
    };
    for (const Case& c : cases) {
        const auto answer = post(c.request);
        EXPECT_EQ(answer.first, c.status) << dumpJson(c.request).constData();
        EXPECT_EQ(bodyOf(answer), c.answer) << dumpJson(c.request).constData();
    }
    EXPECT_TRUE(runTask(relay->waitHandshake(std::chrono::milliseconds(10))));
    // The empty list came from the relay itself, so it does not count as a sync, and the tool
    // count stays unknown instead of becoming 0.
    EXPECT_FALSE(runTask(relay->waitToolsSynced(std::chrono::milliseconds(10))));
    EXPECT_EQ(relay->toolCount(), std::nullopt);
}

TEST_F(DshMcpRelayTest, a_grant_gets_the_stored_handshake_first_and_statuses_pass_through) {
    QList<std::pair<QByteArray, Json>> upstream;  // (authorization, body)
    CannedHttpServer grant([&upstream](const CannedRequest& request) -> std::optional<CannedReply> {
        const Json body = parseJson(request.body).value_or(Json());
        upstream.append({request.header("authorization"), body});
        const QString method = jsonString(body, "method");
        if (method.startsWith("notifications/")) return CannedReply{202, {}, {}};
        if (method == "tools/list")
            return CannedReply{200, {{"content-type", "application/json"}},
                               R"({"jsonrpc":"2.0","id":7,"result":{"tools":[{"name":"send_file"}]}})"};
        // This branch has to come before the general tools/call one: the first token is turned
        // away as expired, and only another token reaches the success below.
        if (method == "tools/call" && request.header("authorization") == "Bearer grant")
            return CannedReply{401, {}, "expired"};
        if (method == "tools/call")
            return CannedReply{200, {{"content-type", "application/json"}}, R"({"jsonrpc":"2.0","id":8,"result":{}})"};
        // The repeated initialize ends up here too, so the relay gets a 500 for it and still goes
        // on to the notification and the list.
        return CannedReply{500, {}, "broken"};
    });
    post(rpc(1, "initialize", {{"protocolVersion", "2025-03-26"}}));
    post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

    // Two tokens are handed over: one for the turn's calls, and one for listing that also serves
    // as the fallback when the first is refused.
    relay->setUpstream({.url = QUrl(grant.origin() + "/mcp"), .token = "grant", .listingToken = QString("listing")});
    const auto listed = post(rpc(7, "tools/list"));
    EXPECT_EQ(bodyOf(listed)["result"]["tools"].size(), 1u);
    QStringList methods;
    for (const auto& [authorization, body] : upstream) methods.append(jsonString(body, "method"));
    // The harness sent only tools/list since the grant was set; the two messages before it are the
    // relay's own repeat of the stored handshake.
    EXPECT_EQ(methods, (QStringList{"initialize", "notifications/initialized", "tools/list"}));
    EXPECT_EQ(upstream.last().first, "Bearer listing");
    // Now a real grant has answered the list, so the wait succeeds and the count is known.
    EXPECT_TRUE(runTask(relay->waitToolsSynced(std::chrono::seconds(1))));
    EXPECT_EQ(relay->toolCount(), 1);

    upstream.clear();
    const auto called = post(rpc(8, "tools/call", {{"name", "send_file"}}));
    EXPECT_EQ(called.first, 200);
    EXPECT_EQ(bodyOf(called), Json::parse(R"({"jsonrpc":"2.0","id":8,"result":{}})"));
    // Exactly two requests for one call: the refused one and its repeat. The harness sees only the
    // second result, and the handshake is not sent again.
    ASSERT_EQ(upstream.size(), 2);
    EXPECT_EQ(upstream[0].first, "Bearer grant");
    EXPECT_EQ(upstream[1].first, "Bearer listing") << "a refused grant is retried once with the listing token";

    const auto notified = post({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(notified.first, 202) << "a notification's 202 stays a 202";
    EXPECT_TRUE(notified.second.isEmpty());
    // An upstream failure is turned into a JSON-RPC error under the request's own id 9. It names
    // the status 500 but not the upstream body "broken".
    EXPECT_EQ(bodyOf(post(rpc(9, "resources/list"))),
              Json::parse(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"ostrel tool surface answered 500"}})"));
}

TEST_F(DshMcpRelayTest, a_new_upstream_address_tells_open_streams_to_list_again) {
    QByteArray streamed;
    HttpRequest request;
    request.url = QUrl(relay->endpoint());
    request.headers = {{"authorization", "Bearer " + relay->token().toUtf8()}};
    request.onChunk = [&streamed](const QByteArray& chunk) {
        streamed += chunk;
        return true;
    };
    bool opened = false;
    request.onResponseHead = [&opened](int, const HttpHeaders&) { opened = true; };
    // The request is started but not awaited, since the stream stays open until the relay closes
    // it. The event loop that qWaitFor runs moves it along.
    QCoro::Task<HttpResponse> listening = transport.send(std::move(request));
    // The stream must be open before the address changes, otherwise the announcement would have
    // nobody to go to.
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened; }, 5000));
    relay->setUpstream({.url = QUrl("http://127.0.0.1:9/mcp"), .token = "a"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.contains("list_changed"); }, 5000));
    EXPECT_TRUE(streamed.contains("event: message\n"));
    EXPECT_TRUE(streamed.contains(R"(data: {"jsonrpc":"2.0","method":"notifications/tools/list_changed"})"));
    // Only the token differs from the one before, so this step should stay silent. The next one
    // changes the port from 9 to 10 and brings the second announcement.
    relay->setUpstream({.url = QUrl("http://127.0.0.1:9/mcp"), .token = "b"});
    relay->setUpstream({.url = QUrl("http://127.0.0.1:10/mcp"), .token = "c"});
    // Waiting for two or more lets a surplus announcement show up in the exact comparison below
    // instead of as a time-out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return streamed.count("list_changed") >= 2; }, 5000));
    EXPECT_EQ(streamed.count("list_changed"), 2) << "the same address with another grant is no change of tools";
    // Closing ends the stream, so the task can finish. It is awaited before the test returns
    // because its callbacks write to local variables of this test.
    relay->close();
    try {
        runTask(std::move(listening));
    } catch (const std::exception&) {
        // The stream was cut by the relay's close; only that it ends matters here.
    }
}

}  // namespace
}  // namespace ostrel::test
