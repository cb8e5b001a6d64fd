// The tool server over raw loopback sockets: what it refuses and in which order, what it answers
// to each JSON-RPC method, its counters, tool calls that wait on their runner while other
// requests go on, and a close that drops what is still open.
#include "app/framework/async/shared_completion.h"
#include "app/features/local_agents/logic/mcp/local_mcp_server.h"
#include "app/features/local_agents/logic/mcp/mcp_catalogue.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// A Qt message handler is a plain function pointer and cannot capture anything, so the lines it
// collects have to live at namespace scope. They outlast a single test, which is why the counters
// test clears the list before it installs the handler.
QStringList capturedDebugLines;

// Messages of other types are dropped and nothing is forwarded to the previous handler, so
// warnings raised while this one is installed do not show up in the test output.
void captureDebugLine(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg) capturedDebugLines.push_back(message);
}

// Tests talk to the server over real sockets and look at `calls` to learn whether a request got as
// far as the runner. A status code alone would not show that a refused request left the runner
// alone.
class LocalMcpServerTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }

    // May be called again in the middle of a test: it replaces both the server and the token, so
    // anything built from the old port or token no longer fits. It returns void because
    // ASSERT_TRUE leaves the function with a bare return; a failed listen ends this function, not
    // its caller.
    void startServer(QHash<QString, QString> env) {
        server = std::make_unique<LocalMcpServer>(scheduler, LocalMcpServer::Options{.env = std::move(env)});
        ASSERT_TRUE(server->listen());
        token = server->mintToken();
        // The lambda is no coroutine itself, it only hands back the task of runTool. The arguments
        // are moved into parameters taken by value, so the coroutine frame owns them while a call
        // is suspended.
        server->grant(token, [this](QString name, JsonValue arguments) { return runTool(std::move(name), std::move(arguments)); });
    }

    /// The turn's runner: "hold" waits until the test lets it go, the "fail_*" tools fail in the
    /// three ways a runner can, and anything else echoes its arguments.
    QCoro::Task<QString> runTool(QString name, JsonValue arguments) {
        // Recorded before any branch, so calls that throw or never finish are listed too, and an
        // empty list proves that no call got here.
        calls.push_back(name);
        if (name == QLatin1String("hold")) {
            // `release` is read when the call arrives. A test that wants a fresh completion must
            // therefore assign it before it sends the "hold" request.
            auto waiting = release.wait();
            co_await waiting;
            co_return QStringLiteral("released");
        }
        // The three exception types lead to different texts: McpToolError and other exceptions are
        // reported with their message alone, while McpStateError gets "Bad state: " in front of
        // it.
        if (name == QLatin1String("fail_tool")) throw McpToolError(QStringLiteral("Missing argument text."));
        if (name == QLatin1String("fail_state")) throw McpStateError(QStringLiteral("not now"));
        if (name == QLatin1String("fail_other")) throw std::runtime_error("disk on fire");
        co_return QString::fromUtf8(dumpJson(arguments.get()));
    }

    // Asked from the server each time rather than stored, because startServer brings up a new
    // server with a port of its own.
    QByteArray port() const { return QByteArray::number(server->port()); }
    QByteArray ownHost() const { return "Host: 127.0.0.1:" + port(); }
    QByteArray bearer(const QString& value) const { return "Authorization: Bearer " + value.toUtf8(); }

    // Headers go out exactly as given, so a case can leave out Host or send an odd one.
    // Content-Length is added only for a non-empty body, which lets the size tests pass an empty
    // body and supply their own framing header.
    static QByteArray rawRequest(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers,
                                 const QByteArray& body = {}) {
        QByteArray raw = method + ' ' + path + " HTTP/1.1\r\n";
        for (const QByteArray& header : headers) raw += header + "\r\n";
        if (!body.isEmpty()) raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return raw + "\r\n" + body;
    }
    QByteArray post(const QByteArray& body, const QList<QByteArray>& extra = {}) const {
        return rawRequest("POST", "/mcp", QList<QByteArray>{ownHost(), bearer(token)} + extra, body);
    }
    // `id` and `params` are spliced in as raw JSON, while `method` gets its quotes here. A string
    // id must therefore bring its own quotes, as in R"("s")". For example, rpc("1", "ping") gives
    // {"jsonrpc":"2.0","id":1,"method":"ping","params":{}}. Nothing is escaped.
    static QByteArray rpc(const QByteArray& id, const QByteArray& method, const QByteArray& params = "{}") {
        return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
    }

    /// Sends one request on a fresh connection and reads its answer.
    RawHttpResponse exchange(const QByteArray& raw) {
        RawHttpClient client(server->port());
        client.send(raw);
        const std::optional<RawHttpResponse> response = client.next();
        EXPECT_TRUE(response) << "no answer to " << raw.left(200).constData();
        // A missing answer is already recorded as a failure above. The default response lets the
        // test run on to its remaining cases instead of reading an empty optional.
        return response.value_or(RawHttpResponse{});
    }
    // For answers that must come with HTTP 200, which includes JSON-RPC errors such as an unknown
    // method. A body that does not parse comes back as null.
    Json exchangeJson(const QByteArray& raw) {
        const RawHttpResponse response = exchange(raw);
        EXPECT_EQ(response.status, 200) << response.body.constData();
        return parseJson(response.body).value_or(Json());
    }
    // The answer must be a tool result with at least one content item. Do not pass one that
    // carries "error" instead: lookups on a const Json cannot add the missing keys.
    static QString toolText(const Json& answer) {
        return answer["result"]["content"][0]["text"].get<QString>();
    }

    // Declared before the server so that it is destroyed after it.
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::unique_ptr<LocalMcpServer> server;
    QString token;
    SharedCompletion<void> release;
    QStringList calls;
};

// The order is proved by requests with more than one fault, which must get the status of the
// earliest check. A wrong path with a foreign host gives 404 and not 403, a foreign origin without
// a token gives 403 and not 401, and a GET without a token gives 401 and not 405.
TEST_F(LocalMcpServerTest, requests_are_refused_in_order_path_then_host_and_origin_then_token_then_method) {
    // Granted first and then revoked, so the 401 below comes from the revocation and not from a
    // token that was never granted.
    const QString revoked = server->mintToken();
    server->grant(revoked, [](QString, JsonValue) -> QCoro::Task<QString> { co_return QString(); });
    server->revoke(revoked);
    const QByteArray ping = rpc("1", "ping");
    const QByteArray own = ownHost();
    const QByteArray good = bearer(token);
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray path;
        QList<QByteArray> headers;
        int status;
    };
    const QList<Case> cases = {
        {"another path, no token", "POST", "/other", {own}, 404},
        {"another path, foreign host", "POST", "/mcp/", {"Host: evil.example.com"}, 404},
        {"foreign host", "POST", "/mcp", {"Host: evil.example.com:" + port(), good}, 403},
        {"loopback host on another port", "POST", "/mcp", {"Host: 127.0.0.1:1", good}, 403},
        {"no host", "POST", "/mcp", {good}, 403},
        {"foreign origin", "POST", "/mcp", {own, "Origin: http://evil.example.com", good}, 403},
        {"origin prefixed with localhost", "POST", "/mcp", {own, "Origin: http://localhost.evil.example.com", good}, 403},
        {"origin prefixed with the address", "POST", "/mcp", {own, "Origin: http://127.0.0.1.evil.example.com", good}, 403},
        {"opaque origin", "POST", "/mcp", {own, "Origin: null", good}, 403},
        {"foreign origin before any token", "POST", "/mcp", {own, "Origin: null"}, 403},
        {"no authorization", "POST", "/mcp", {own}, 401},
        {"token with a suffix", "POST", "/mcp", {own, bearer(token + "0")}, 401},
        {"a prefix of the token", "POST", "/mcp", {own, bearer(token.left(39))}, 401},
        {"empty bearer", "POST", "/mcp", {own, "Authorization: Bearer "}, 401},
        {"blank bearer", "POST", "/mcp", {own, "Authorization: Bearer    "}, 401},
        {"basic scheme", "POST", "/mcp", {own, "Authorization: Basic " + token.toUtf8()}, 401},
        {"no scheme", "POST", "/mcp", {own, "Authorization: " + token.toUtf8()}, 401},
        {"revoked token", "POST", "/mcp", {own, bearer(revoked)}, 401},
        {"GET without a token", "GET", "/mcp", {own}, 401},
        {"GET", "GET", "/mcp", {own, good}, 405},
        {"DELETE", "DELETE", "/mcp", {own, good}, 405},
        {"scheme in capitals", "POST", "/mcp", {own, "Authorization: BEARER " + token.toUtf8()}, 200},
        {"own origin", "POST", "/mcp", {own, "Origin: http://127.0.0.1:" + port(), good}, 200},
        {"localhost origin and host", "POST", "/mcp",
         {"Host: localhost:" + port(), "Origin: http://localhost:" + port(), good}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a POST carries the ping. GET and DELETE go out without a body, so their 405 cannot
        // come from what they contain.
        const RawHttpResponse response = exchange(rawRequest(c.method, c.path, c.headers, c.method == "POST" ? ping : QByteArray()));
        EXPECT_EQ(response.status, c.status) << response.body.constData();
        if (c.status == 401) {
            EXPECT_EQ(response.headers.value("www-authenticate"), "Bearer");
        }
        if (c.status == 405) {
            EXPECT_EQ(response.headers.value("allow"), "POST");
        }
        // Refusals at this stage have an empty body, unlike the 400 answers to malformed messages,
        // which carry a JSON-RPC error object.
        if (c.status != 200) {
            EXPECT_TRUE(response.body.isEmpty()) << response.body.constData();
        }
    }
    // The accepted cases send a ping, which the server answers itself, so even they leave the
    // runner untouched.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LocalMcpServerTest, oversized_requests_are_refused_before_their_body_is_buffered) {
    const QList<QByteArray> headers = {ownHost(), bearer(token)};
    // The empty body keeps rawRequest from adding a Content-Length, so `framing` is the one header
    // that describes the body. The text ends with the blank line after the headers, and chunks can
    // be appended directly.
    const auto head = [&](const QByteArray& framing) { return rawRequest("POST", "/mcp", headers + QList{framing}); };

    // A declared length alone is enough: nothing of the body is sent.
    EXPECT_EQ(exchange(head("Content-Length: " + QByteArray::number(LocalMcpServer::maxBodyBytes + 1))).status, 413);

    // A chunk-size line that would take the body over the cap is refused before its data arrives.
    EXPECT_EQ(exchange(head("Transfer-Encoding: chunked") + "800001\r\n").status, 413);

    // Chunks that add up past the cap: refused once the total outgrows it.
    {
        RawHttpClient client(server->port());
        client.send(head("Transfer-Encoding: chunked"));
        // The buffer is 1024 * 1024 = 1,048,576 bytes, which is 100000 in hexadecimal and so
        // matches the size line sent with each chunk. Change one and the other must follow.
        const QByteArray megabyte(1024 * 1024, 'x');
        // Nine chunks offer 9 MiB at most, though no single one is too large. The loop stops early
        // once an answer's header block has arrived or the connection is closed.
        for (int i = 0; i < 9 && !client.closed && !client.received.contains("\r\n\r\n"); ++i) {
            client.send("100000\r\n" + megabyte + "\r\n");
            // Draining the socket between chunks lets the server read and refuse while the body is
            // still arriving. The wait also ends on a close, since the remaining bytes would then
            // never be written.
            waitUntil([&] { return client.socket().bytesToWrite() == 0 || client.closed; }, 10s);
        }
        const std::optional<RawHttpResponse> response = client.next();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 413);
    }

    // Within the cap, a chunked body is read as it comes.
    const QByteArray ping = rpc("7", "ping");
    // The 52-byte ping is cut after 10 bytes, so the chunk sizes are "a" and "2a" (42), followed
    // by the closing "0" chunk. The first part is just {"jsonrpc" and cannot be parsed alone, so
    // the right id in the answer proves that the parts were joined.
    const QByteArray chunked = head("Transfer-Encoding: chunked") + QByteArray::number(10, 16) + "\r\n" + ping.left(10) +
                               "\r\n" + QByteArray::number(ping.size() - 10, 16) + "\r\n" + ping.mid(10) + "\r\n0\r\n\r\n";
    EXPECT_EQ(exchangeJson(chunked)["id"], 7);

    // The filler value alone is as long as the whole header limit, so the name and the other
    // headers push the request past it whatever their length.
    const QByteArray hugeHeader = "X-Filler: " + QByteArray(LocalMcpServer::maxHeaderBytes, 'h');
    EXPECT_EQ(exchange(rawRequest("POST", "/mcp", headers + QList{hugeHeader}, ping)).status, 431);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LocalMcpServerTest, malformed_messages_are_refused_as_json_rpc_says_and_never_reach_a_runner) {
    // 400 with an id-less error: no JSON-RPC message at all. 200 with the request's own id:
    // a request whose params cannot be taken. 202: a message that wants no answer.
    struct Case {
        const char* name;
        QByteArray body;
        QList<QByteArray> extra;
        int status;
        // Empty when no JSON-RPC error is expected, as with a 202 or a plain success.
        std::optional<int> code;
    };
    // A null id is not the same as no id: with "id":null even a notification is refused, while
    // without the key it is accepted. The -32602 cases all use id 1, which the check of the
    // answer's id relies on. Cases with wrong argument types name real tools, so they show that
    // types are checked before the runner is called.
    const QList<Case> cases = {
        {"malformed JSON", "{", {}, 400, -32700},
        {"a batch", "[" + rpc("1", "ping") + "]", {}, 400, -32600},
        {"a bare string", "\"ping\"", {}, 400, -32600},
        {"unknown protocol revision", rpc("1", "ping"), {"MCP-Protocol-Version: 1999-01-01"}, 400, -32600},
        {"known protocol revision", rpc("1", "ping"), {"MCP-Protocol-Version: 2025-06-18"}, 200, std::nullopt},
        {"no method", R"({"jsonrpc":"2.0","id":1})", {}, 400, -32600},
        {"a method that is not a string", R"({"jsonrpc":"2.0","id":1,"method":7})", {}, 400, -32600},
        {"a notification whose method is not a string", R"({"jsonrpc":"2.0","method":7})", {}, 400, -32600},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", {}, 400, -32600},
        {"jsonrpc a number", R"({"jsonrpc":2.0,"id":1,"method":"ping"})", {}, 400, -32600},
        {"no jsonrpc", R"({"id":1,"method":"ping"})", {}, 400, -32600},
        {"an object id", R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", {}, 400, -32600},
        {"a list id", R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", {}, 400, -32600},
        {"a fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", {}, 400, -32600},
        {"a request with a null id", R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", {}, 400, -32600},
        {"a notification with a null id", R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", {}, 400,
         -32600},
        {"a response with neither result nor error", R"({"jsonrpc":"2.0","id":1})", {}, 400, -32600},
        {"a response posted by the client", R"({"jsonrpc":"2.0","id":1,"result":{}})", {}, 202, std::nullopt},
        {"an error posted by the client", R"({"jsonrpc":"2.0","id":"x","error":{"code":1,"message":"no"}})", {}, 202,
         std::nullopt},
        {"params that are a list", rpc("1", "ping", "[1]"), {}, 200, -32602},
        {"a protocol version that is a number", rpc("1", "initialize", R"({"protocolVersion":5})"), {}, 200, -32602},
        {"a tool name that is a number", rpc("1", "tools/call", R"({"name":5})"), {}, 200, -32602},
        {"arguments that are a string", rpc("1", "tools/call", R"({"name":"send_message","arguments":"{}"})"), {}, 200,
         -32602},
        {"arguments that are a list", rpc("1", "tools/call", R"({"name":"send_message","arguments":[1]})"), {}, 200,
         -32602},
        {"send_message with a number for text", rpc("1", "tools/call", R"({"name":"send_message","arguments":{"text":123}})"),
         {}, 200, -32602},
        {"send_message with an object chat", rpc("1", "tools/call",
                                                  R"({"name":"send_message","arguments":{"text":"hi","chat_id":{}}})"),
         {}, 200, -32602},
        {"ask_owner with a number for the question",
         rpc("1", "tools/call", R"({"name":"ask_owner","arguments":{"question":1,"options":[{"label":"a"},{"label":"b"}]}})"),
         {}, 200, -32602},
        {"ask_owner with options as text",
         rpc("1", "tools/call", R"({"name":"ask_owner","arguments":{"question":"Go?","options":"yes, no"}})"), {}, 200,
         -32602},
        {"ask_owner with a number for a label",
         rpc("1", "tools/call", R"({"name":"ask_owner","arguments":{"question":"Go?","options":[{"label":1},{"label":"b"}]}})"),
         {}, 200, -32602},
        {"ask_owner with text for danger",
         rpc("1", "tools/call",
             R"({"name":"ask_owner","arguments":{"question":"Go?","options":[{"label":"a","danger":"yes"},{"label":"b"}]}})"),
         {}, 200, -32602},
        {"read_page with a number among the addresses",
         rpc("1", "tools/call", R"({"name":"read_page","arguments":{"urls":["https://a.example",2]}})"), {}, 200, -32602},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RawHttpResponse response = exchange(post(c.body, c.extra));
        EXPECT_EQ(response.status, c.status) << response.body.constData();
        if (!c.code) {
            if (c.status == 202) EXPECT_TRUE(response.body.isEmpty());
            continue;
        }
        // A body that does not parse becomes an empty object. The lookups below then fall back to
        // null and 0, which match none of the expected values, so the case fails with a message
        // instead of throwing.
        const Json answer = parseJson(response.body).value_or(Json::object());
        ASSERT_TRUE(answer.is_object()) << response.body.constData();
        EXPECT_EQ(answer.value("jsonrpc", Json()), "2.0");
        EXPECT_EQ(answer.value("error", Json::object()).value("code", 0), *c.code) << response.body.constData();
        // Because the default is null, this accepts an answer with "id":null as well as one with
        // no id at all.
        if (c.status == 400) EXPECT_TRUE(answer.value("id", Json()).is_null());
        else EXPECT_EQ(answer.value("id", Json()), 1);
    }
    // The list must still be empty here for another reason too: the lenient calls below are
    // compared with the whole of `calls`.
    EXPECT_TRUE(calls.isEmpty()) << calls.join(QLatin1Char(',')).toStdString();

    // What the tools read leniently still reaches them: a bare label for an option, a number
    // written as text, a left-out argument given as null.
    const QList<QByteArray> lenient = {
        R"({"name":"ask_owner","arguments":{"question":"Go?","options":["Yes",{"label":"No","danger":true}]}})",
        R"({"name":"send_voice","arguments":{"path":"/tmp/a.wav","duration_ms":"1500"}})",
        R"({"name":"send_message","arguments":{"text":"hi","chat_id":null}})",
        R"({"name":"send_message","arguments":null})",
    };
    // A failed tool call also comes back under "result", so this check alone only rules out a
    // JSON-RPC error. The comparison of `calls` afterwards proves that each request reached the
    // runner.
    for (const QByteArray& params : lenient) {
        const Json answer = exchangeJson(post(rpc("2", "tools/call", params)));
        EXPECT_TRUE(answer.contains("result")) << params.constData() << " " << answer.dump();
    }
    EXPECT_EQ(calls, (QStringList{"ask_owner", "send_voice", "send_message", "send_message"}));
}

TEST_F(LocalMcpServerTest, json_rpc_methods) {
    // Notifications are counted but not answered.
    const RawHttpResponse notified = exchange(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    EXPECT_EQ(notified.status, 202);
    EXPECT_TRUE(notified.body.isEmpty());

    // Ids come back exactly as given, whatever their type.
    for (const QByteArray id : {"2", R"("s")", "0"}) {
        const Json answer = exchangeJson(post(rpc(id, "ping")));
        EXPECT_EQ(answer["id"], *parseJson(id));
        EXPECT_EQ(answer["result"], Json::object());
    }
    const Json unknown = exchangeJson(post(rpc("3", "server/discover")));
    EXPECT_EQ(unknown["error"]["code"], -32601);
    EXPECT_EQ(unknown["error"]["message"], "unknown method: server/discover");

    struct VersionCase {
        QByteArray params;
        const char* answered;
    };
    // A listed revision is echoed, while a missing or unknown one is answered with 2025-06-18. An
    // unknown revision is thus no error in initialize, although the same value in the
    // MCP-Protocol-Version header is refused with 400.
    for (const VersionCase& c : {VersionCase{"{}", "2025-06-18"}, VersionCase{R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
                                 VersionCase{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                 VersionCase{R"({"protocolVersion":"1999-01-01"})", "2025-06-18"}}) {
        const Json result = exchangeJson(post(rpc("4", "initialize", c.params)))["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered) << c.params.constData();
        EXPECT_EQ(result["capabilities"], Json::parse(R"({"tools":{}})"));
        EXPECT_EQ(result["serverInfo"], Json::parse(R"({"name":"ostrel","version":"1.0.0"})"));
    }
    EXPECT_FALSE(server->toolSurfaceMounted(token)) << "initialising is not mounting";

    const Json tools = exchangeJson(post(rpc("5", "tools/list")))["result"]["tools"];
    // The 30 are the 29 catalogue names plus owner_permission, which is listed last. A wrong count
    // stops the test here, before front() and back() could touch an empty list.
    ASSERT_EQ(tools.size(), 30u);
    EXPECT_EQ(tools.back()["name"], "owner_permission");
    EXPECT_EQ(tools.front()["name"], "send_image");
    EXPECT_EQ(tools.front()["inputSchema"], ostrelMcpToolSpecs().front().inputSchema);
    EXPECT_TRUE(server->toolSurfaceMounted(token));

    // A new grant of the same token starts unmounted.
    server->grant(token, [this](QString name, JsonValue arguments) { return runTool(std::move(name), std::move(arguments)); });
    EXPECT_FALSE(server->toolSurfaceMounted(token));
}

// The given specs replace the whole list, so owner_permission is not appended either.
TEST_F(LocalMcpServerTest, a_server_started_with_its_own_specs_lists_only_those) {
    const McpToolSpec only{QStringLiteral("only"), QStringLiteral("The one tool."), Json::parse(R"({"type":"object"})")};
    LocalMcpServer own(scheduler, {.env = QHash<QString, QString>{}, .specs = QList{only}});
    ASSERT_TRUE(own.listen());
    // The token was minted by the fixture's server. Granting it here is enough, so a token does
    // not have to come from the server that accepts it.
    own.grant(token, [](QString, JsonValue) -> QCoro::Task<QString> { co_return QString(); });
    RawHttpClient client(own.port());
    // ownHost() would name the port of the fixture's server, and a Host header with another port
    // is refused with 403, so the header is built from own.port().
    client.send(rawRequest("POST", "/mcp", {"Host: 127.0.0.1:" + QByteArray::number(own.port()), bearer(token)},
                           rpc("1", "tools/list")));
    const std::optional<RawHttpResponse> response = client.next();
    ASSERT_TRUE(response);
    EXPECT_EQ(parseJson(response->body).value()["result"]["tools"],
              Json::parse(R"([{"name":"only","description":"The one tool.","inputSchema":{"type":"object"}}])"));
}

TEST_F(LocalMcpServerTest, tool_calls_run_on_the_token_s_runner_and_failures_become_tool_results) {
    // The runner's echo is itself JSON, so it arrives as an escaped string inside the text item.
    // Comparing the whole result object makes any extra key fail, which is how a stray isError
    // would be noticed.
    const Json echoed = exchangeJson(post(rpc("1", "tools/call", R"({"name":"send_message","arguments":{"text":"hi"}})")));
    EXPECT_EQ(echoed["result"], Json::parse(R"({"content":[{"type":"text","text":"{\"text\":\"hi\"}"}]})"))
        << "a success carries no isError";
    EXPECT_EQ(toolText(exchangeJson(post(rpc("2", "tools/call", R"({"name":"send_message"})")))), "{}")
        << "no arguments are an empty object";

    struct Case {
        const char* tool;
        const char* text;
    };
    for (const Case& c : {Case{"fail_tool", "Failed: Missing argument text."}, Case{"fail_state", "Failed: Bad state: not now"},
                          Case{"fail_other", "Failed: disk on fire"}}) {
        const Json answer = exchangeJson(post(rpc("3", "tools/call", R"({"name":")" + QByteArray(c.tool) + R"("})")));
        EXPECT_EQ(toolText(answer), c.text);
        EXPECT_EQ(answer["result"]["isError"], true);
        EXPECT_FALSE(answer.contains("error"));
    }

    // A listing token lists and initialises, but no call runs with it.
    const QString listing = server->mintToken();
    server->grantListing(listing);
    const QList<QByteArray> headers = {ownHost(), bearer(listing)};
    EXPECT_EQ(exchangeJson(rawRequest("POST", "/mcp", headers, rpc("4", "tools/list")))["result"]["tools"].size(), 30u);
    const Json refused = exchangeJson(rawRequest("POST", "/mcp", headers, rpc("5", "tools/call", R"({"name":"send_message"})")));
    EXPECT_EQ(toolText(refused),
              "Failed: Bad state: No active turn: the Ostrel tool surface can list its tools between turns, but nothing "
              "can be sent or changed outside one.");
    EXPECT_EQ(refused["result"]["isError"], true);
    EXPECT_TRUE(server->toolSurfaceMounted(listing));
    // Two successes and three failures make five entries. The call made with the listing token
    // left none.
    EXPECT_EQ(calls, (QStringList{"send_message", "send_message", "fail_tool", "fail_state", "fail_other"}));
}

TEST_F(LocalMcpServerTest, counters_are_written_when_a_token_is_revoked_only_when_switched_on) {
    capturedDebugLines.clear();
    // The handler is global to the process and must be put back before the test ends. The checks
    // up to the restore are EXPECTs, which do not return, so a failure among them cannot skip it.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebugLine);
    // Revoking with counters off must write nothing. That is proved at the end, where the captured
    // lines must equal the single expected one; any other debug line written before the restore
    // would fail it too.
    server->revoke(token);
    EXPECT_FALSE(server->countersEnabled());

    startServer({{QStringLiteral("OSTREL_MCP_COUNTERS"), QStringLiteral("1")}});
    EXPECT_TRUE(server->countersEnabled());
    // Six requests give one initialize, one notification, one tools/list and three tools/call, the
    // last split into two send_message and one react_message. The expected line names them in the
    // order of first use, so reordering these requests may change it.
    exchange(post(rpc("1", "initialize")));
    exchange(post(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    exchange(post(rpc("2", "tools/list")));
    exchange(post(rpc("3", "tools/call", R"({"name":"send_message"})")));
    exchange(post(rpc("4", "tools/call", R"({"name":"react_message"})")));
    exchange(post(rpc("5", "tools/call", R"({"name":"send_message"})")));
    server->revoke(token);
    qInstallMessageHandler(previous);

    const QString expected = QStringLiteral(
        "OSTREL-MCP-COUNTERS methods[initialize=1 notifications/initialized=1 tools/list=1 tools/call=3] "
        "tools[send_message=2 react_message=1]");
    // The summary can still be read after the token is revoked.
    EXPECT_EQ(server->countersSummary(), expected);
    EXPECT_EQ(capturedDebugLines, QStringList{expected});
    EXPECT_EQ(exchange(post(rpc("6", "ping"))).status, 401) << "a revoked token is never served again";
}

TEST_F(LocalMcpServerTest, a_call_held_by_its_runner_delays_nothing_else) {
    RawHttpClient held(server->port());
    held.send(post(rpc("1", "tools/call", R"({"name":"hold"})")));
    RawHttpClient leaving(server->port());
    leaving.send(post(rpc("9", "tools/call", R"({"name":"hold"})")));
    // Both calls must be inside the runner before one client leaves. Otherwise the abort could hit
    // a request that had not started, and no result would be left without a connection.
    ASSERT_TRUE(waitUntil([&] { return calls.count(QStringLiteral("hold")) == 2; }));
    leaving.abort();

    EXPECT_EQ(exchangeJson(post(rpc("2", "ping")))["id"], 2);
    EXPECT_EQ(toolText(exchangeJson(post(rpc("3", "tools/call", R"({"name":"send_message","arguments":{"n":1}})")))),
              R"({"n":1})");
    EXPECT_TRUE(held.received.isEmpty());

    // Lets go of both held calls, including the one whose client has gone. Its result has nowhere
    // to go and must not disturb the answer to the other.
    release.resolve();
    const std::optional<RawHttpResponse> answer = held.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ(toolText(parseJson(answer->body).value()), "released");

    // The same connection serves the next request once its call was answered.
    held.send(post(rpc("4", "ping")));
    const std::optional<RawHttpResponse> next = held.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(parseJson(next->body).value()["id"], 4);
}

TEST_F(LocalMcpServerTest, close_drops_open_connections_and_a_late_result_changes_nothing) {
    RawHttpClient held(server->port());
    held.send(post(rpc("1", "tools/call", R"({"name":"hold"})")));
    ASSERT_TRUE(waitUntil([&] { return calls.contains(QStringLiteral("hold")); }));
    // Saved before the close, because the port is needed afterwards to check that connections to
    // it are refused.
    const quint16 oldPort = server->port();

    server->close();
    EXPECT_TRUE(waitUntil([&] { return held.closed; }, 10s)) << "the client waiting on a call is let go at once";
    // The waiting client sees its connection end without a single byte of an answer, not even an
    // error status.
    EXPECT_TRUE(held.received.isEmpty());
    EXPECT_FALSE(server->listen()) << "a closed server stays closed";
    EXPECT_FALSE(server->toolSurfaceMounted(token));

    // The runner finishes only now, after its connection is gone. The frames that follow leave
    // time for a late write to show up before the check.
    release.resolve();
    frames(3);
    EXPECT_TRUE(held.received.isEmpty());

    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), oldPort);
    EXPECT_TRUE(waitUntil([&] { return late.error() == QAbstractSocket::ConnectionRefusedError; }, 10s))
        << "nothing listens on the port any more";

    // Destroying a server with a call in flight is as safe.
    startServer({});
    // `release` has already been resolved, so a new "hold" call needs a fresh completion to wait
    // on. It is swapped in before the request is sent, because the runner reads `release` when the
    // call arrives.
    SharedCompletion<void> second;
    release = second;
    RawHttpClient inFlight(server->port());
    inFlight.send(post(rpc("2", "tools/call", R"({"name":"hold"})")));
    // The count is 2 because `calls` still holds the entry from the first server; startServer does
    // not clear it.
    ASSERT_TRUE(waitUntil([&] { return calls.count(QStringLiteral("hold")) == 2; }));
    server.reset();
    EXPECT_TRUE(waitUntil([&] { return inFlight.closed; }, 10s));
    // Resolved after the server has been destroyed, so the suspended call has no server to return
    // to.
    second.resolve();
    frames(3);
    EXPECT_TRUE(inFlight.received.isEmpty());
}

TEST(McpToolCatalogue, names_and_schemas) {
    const QStringList& names = ostrelMcpToolNames();
    ASSERT_EQ(names.size(), 29);
    EXPECT_FALSE(names.contains(QStringLiteral("owner_permission")));
    // A set drops duplicates, so an unchanged size of 29 proves that the names are unique.
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), 29);
    EXPECT_EQ(names.first(), QStringLiteral("send_image"));
    EXPECT_EQ(names.last(), QStringLiteral("read_page"));

    // Passing true leaves out read_page and nothing else by count, 28 of 29. Passing false returns
    // the full list in the same order.
    const QStringList forProgram = ostrelToolNamesForHost(true);
    EXPECT_EQ(forProgram.size(), 28);
    EXPECT_FALSE(forProgram.contains(QStringLiteral("read_page")));
    EXPECT_EQ(ostrelToolNamesForHost(false), names);

    // The owner_permission spec comes from its own function and is not among the catalogue names,
    // so it is appended here to go through the same checks.
    for (const McpToolSpec& tool : ostrelMcpToolSpecs() + QList{ownerPermissionToolSpec()}) {
        SCOPED_TRACE(tool.name.toStdString());
        EXPECT_FALSE(tool.description.isEmpty());
        EXPECT_EQ(tool.inputSchema["type"], "object");
        ASSERT_TRUE(tool.inputSchema["properties"].is_object());
        // A name under "required" that is missing from "properties" would demand an argument the
        // schema never describes. Tools without a "required" list pass through the empty default.
        for (const auto& required : tool.inputSchema.value("required", Json::array()))
            EXPECT_TRUE(tool.inputSchema["properties"].contains(required.get<std::string>())) << required;
    }
    EXPECT_EQ(ownerPermissionToolSpec().name, QStringLiteral("owner_permission"));

    // Spot checks of texts that are easy to garble: quotes inside, a two-paragraph description,
    // and an enumeration.
    const auto specNamed = [](const char* name) {
        for (const McpToolSpec& tool : ostrelMcpToolSpecs())
            if (tool.name == QLatin1String(name)) return tool;
        return McpToolSpec{};
    };
    EXPECT_TRUE(specNamed("react_message").description.contains(QStringLiteral("\"got it / seen / agreed\"")));
    // Exactly one blank line means exactly two paragraphs; both a lost break and an extra one
    // would fail.
    EXPECT_EQ(specNamed("read_page").description.count(QStringLiteral("\n\n")), 1);
    EXPECT_EQ(specNamed("read_page").inputSchema["properties"]["urls"]["maxItems"], 5);
    EXPECT_EQ(specNamed("schedule_add").inputSchema["properties"]["repeat"]["enum"].size(), 11u);
    EXPECT_EQ(specNamed("list_friend_requests").inputSchema["properties"]["direction"]["enum"],
              Json::parse(R"(["incoming","outgoing"])"));
}

}  // namespace
}  // namespace ostrel::test
