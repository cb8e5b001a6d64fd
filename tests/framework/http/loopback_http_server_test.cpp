// The loopback HTTP layer over real sockets: refusals before any handler, deferred answers whose
// client left, and event streams.
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/ui_helpers.h"

#include <QTcpSocket>
#include <gtest/gtest.h>
#include <optional>

namespace ostrel::test {
namespace {

// Fixture with two routes: POST /mcp answers at once or parks its responder, and GET /events opens
// a stream. Handlers report through the fixture's members, so a test can tell whether a request
// got as far as a handler and what arrived there.
class LoopbackHttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.addToken("good-token");
        server.route("POST", "/mcp", [this](const LoopbackRequest& request, LoopbackResponder responder) {
            ++handled;
            lastBody = request.body;
            if (deferAnswers) {
                // Keeping a copy of the responder leaves the request unanswered after the handler
                // returns; the test answers it later, or finds that it no longer can.
                deferred = responder;
                return;
            }
            responder.sendJson(200, R"({"ok":true})");
        });
        server.route("GET", "/events", [this](const LoopbackRequest&, LoopbackResponder responder) {
            ++handled;
            stream = responder.startEventStream();
            stream.onClosed([this] { ++streamClosed; });
        });
        ASSERT_TRUE(server.listen());
    }

    // Content-Length is written only for a non-empty body. The chunked refusal case relies on
    // this: its empty body leaves Transfer-Encoding as the only framing header.
    QByteArray request(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers,
                       const QByteArray& body = {}) const {
        QByteArray raw = method + ' ' + path + " HTTP/1.1\r\n";
        for (const QByteArray& header : headers) raw += header + "\r\n";
        if (!body.isEmpty()) raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return raw + "\r\n" + body;
    }
    // The server is configured with port 0, so the system picks a free port and the real number is
    // known only after listen() has succeeded in SetUp.
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(server.port()); }

    // Must come before the server, whose initializer uses it.
    QtScheduler scheduler;
    LoopbackHttpServer server{{.port = 0, .maxBodyBytes = 1024}, scheduler};
    int handled = 0;
    QByteArray lastBody;
    bool deferAnswers = false;
    std::optional<LoopbackResponder> deferred;
    LoopbackEventStream stream;
    int streamClosed = 0;
};

TEST_F(LoopbackHttpServerTest, refusals_come_before_any_handler_runs) {
    struct Case {
        const char* name;
        QList<QByteArray> headers;
        QByteArray body;
        int status;
    };
    const QByteArray bearer = "Authorization: Bearer good-token";
    // Each case breaks one thing and keeps the other headers valid, so the status points to a
    // single check. The wrong token has the right length and differs only in its last letter,
    // which a prefix or length comparison would miss.
    const QList<Case> cases = {
        {"no bearer", {host()}, "{}", 401},
        {"wrong bearer", {host(), "Authorization: Bearer good-tokem"}, "{}", 401},
        {"other scheme", {host(), "Authorization: Basic good-token"}, "{}", 401},
        {"foreign host", {"Host: evil.example", bearer}, "{}", 403},
        {"host that only starts like loopback", {"Host: 127.0.0.1.evil.example", bearer}, "{}", 403},
        {"foreign origin", {host(), "Origin: http://evil.example", bearer}, "{}", 403},
        {"opaque origin", {host(), "Origin: null", bearer}, "{}", 403},
        {"chunked body", {host(), bearer, "Transfer-Encoding: chunked"}, {}, 411},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpClient client(server.port());
        client.send(request("POST", "/mcp", c.headers, c.body));
        ASSERT_TRUE(client.waitForResponse());
        EXPECT_EQ(client.status(), c.status) << client.received.constData();
        if (c.status == 401) EXPECT_TRUE(client.received.contains("WWW-Authenticate: Bearer"));
    }
    // One count covers all the cases above: a handler run for any of them would leave it above
    // zero, even if the client had still been sent the right status.
    EXPECT_EQ(handled, 0);

    RawHttpClient accepted(server.port());
    // Host says localhost while Origin says 127.0.0.1. Both are loopback names, and they need not
    // be spelled alike to be accepted.
    accepted.send(request("POST", "/mcp",
                          {"Host: localhost:" + QByteArray::number(server.port()),
                           "Origin: http://127.0.0.1:" + QByteArray::number(server.port()), bearer},
                          R"({"a":1})"));
    ASSERT_TRUE(accepted.waitForResponse());
    EXPECT_EQ(accepted.status(), 200);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(lastBody, R"({"a":1})");
}

TEST_F(LoopbackHttpServerTest, a_body_over_the_cap_is_refused_from_its_head_and_the_client_reads_the_refusal) {
    RawHttpClient client(server.port());
    const QByteArray body(4096, 'x');
    // The body is 4096 bytes against a cap of 1024, and it is really sent, so the refusal has to
    // reach a client that is still uploading.
    client.send(request("POST", "/mcp", {host(), "Authorization: Bearer good-token"}, body));
    ASSERT_TRUE(client.waitForResponse());
    EXPECT_EQ(client.status(), 413);
    EXPECT_EQ(handled, 0);
    EXPECT_TRUE(waitUntil([&] { return client.closed; }, std::chrono::seconds(10)))
        << "the connection ends once the rest of the upload was read";

    // A declared length alone is enough: nothing of the body needs to arrive.
    RawHttpClient declared(server.port());
    declared.send("POST /mcp HTTP/1.1\r\n" + host() + "\r\nAuthorization: Bearer good-token\r\nContent-Length: 999999999\r\n\r\n");
    ASSERT_TRUE(declared.waitForResponse());
    EXPECT_EQ(declared.status(), 413);
    EXPECT_EQ(handled, 0);
}

TEST_F(LoopbackHttpServerTest, a_client_that_expects_to_continue_is_told_to_only_when_accepted) {
    RawHttpClient accepted(server.port());
    accepted.send("POST /mcp HTTP/1.1\r\n" + host() +
                  "\r\nAuthorization: Bearer good-token\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    // Only the head has been sent so far, so the first blank line to arrive ends the interim
    // reply, not the final answer.
    ASSERT_TRUE(waitUntil([&] { return accepted.received.contains("\r\n\r\n"); }));
    EXPECT_TRUE(accepted.received.startsWith("HTTP/1.1 100 Continue\r\n\r\n"));
    // Drops the interim reply so that the status checked below is that of the final answer.
    accepted.received.clear();
    accepted.send("{}");
    ASSERT_TRUE(accepted.waitForResponse());
    EXPECT_EQ(accepted.status(), 200);

    RawHttpClient refused(server.port());
    // There is no Authorization header here, so the first thing back must be the 401. A 100
    // Continue would invite a body the server is going to refuse.
    refused.send("POST /mcp HTTP/1.1\r\n" + host() + "\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    ASSERT_TRUE(refused.waitForResponse());
    EXPECT_EQ(refused.status(), 401);
    EXPECT_EQ(handled, 1);
}

TEST_F(LoopbackHttpServerTest, loopback_names) {
    struct Case {
        QByteArray host;
        bool loopback;
    };
    const QList<Case> cases = {
        {"127.0.0.1", true},      {"127.0.0.1:8080", true},   {"localhost", true},        {"LocalHost:1", true},
        {"[::1]", true},          {"[::1]:443", true},        {"::1", false},             {"127.0.0.1:", false},
        {"127.0.0.1:8o", false},  {"localhost.evil", false},  {"127.0.0.2", false},       {"", false},
        {"[::1]x", false},        {"0.0.0.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LoopbackHttpServer::isLoopbackHost(c.host), c.loopback) << c.host.constData();
    // An origin is a scheme, a host and an optional port. A file scheme or a trailing path fails
    // even when the host is localhost.
    EXPECT_TRUE(LoopbackHttpServer::isLoopbackOrigin("https://localhost:3000"));
    EXPECT_FALSE(LoopbackHttpServer::isLoopbackOrigin("file://localhost"));
    EXPECT_FALSE(LoopbackHttpServer::isLoopbackOrigin("http://localhost/path"));
}

TEST_F(LoopbackHttpServerTest, unknown_paths_and_methods) {
    // /mcp is registered for POST only, so GET on it yields 405, while a path without any route
    // yields 404. The valid token keeps a 401 from hiding either result.
    for (const auto& [method, path, status] : {std::tuple<QByteArray, QByteArray, int>{"POST", "/other", 404},
                                               std::tuple<QByteArray, QByteArray, int>{"GET", "/mcp", 405}}) {
        RawHttpClient client(server.port());
        client.send(request(method, path, {host(), "Authorization: Bearer good-token"}));
        ASSERT_TRUE(client.waitForResponse());
        EXPECT_EQ(client.status(), status);
    }
    EXPECT_EQ(handled, 0);
}

TEST(LoopbackHttpServerChunked, a_chunked_body_is_put_together_however_its_pieces_arrive) {
    QtScheduler scheduler;
    LoopbackHttpServer server({.port = 0, .maxBodyBytes = 64, .requireBearer = false, .acceptChunked = true}, scheduler);
    QList<QByteArray> bodies;
    server.route("POST", "/in", [&](const LoopbackRequest& request, LoopbackResponder responder) {
        bodies.push_back(request.body);
        responder.sendJson(200, "{}");
    });
    ASSERT_TRUE(server.listen());
    const QByteArray head = "POST /in HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
                            "\r\nTransfer-Encoding: chunked\r\n\r\n";

    // Split inside a size line, inside the data, between data and its line end, and in the
    // trailer; an extension after the size is ignored.
    const QList<QByteArray> pieces = {head + "1", "0;ext=1\r\n0123456789ab", "cdef", "\r", "\n3\r\nxyz\r\n0\r\nX-T", "railer: 1\r\n\r\n"};
    RawHttpClient client(server.port());
    // Each piece is flushed by itself and frames(2) runs before the next one is sent; written in
    // one go, the pieces could reach the parser already joined.
    for (const QByteArray& piece : pieces) {
        client.send(piece);
        client.socket().flush();
        frames(2);
    }
    ASSERT_TRUE(client.next());
    ASSERT_EQ(bodies.size(), 1);
    // Chunk sizes are hexadecimal: "1" and "0" from two pieces join to 10, which is 16 bytes, 0 to
    // f. The next chunk adds the 3 bytes xyz, giving 19 in all, well under the cap of 64.
    EXPECT_EQ(bodies.first(), "0123456789abcdefxyz");

    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
    };
    // In the first case 30 hex is 48 bytes and 11 hex is 17, together 65 against a cap of 64. None
    // of the second chunk's data is sent, so the size line alone must trigger the refusal. In the
    // third, "ab" fills the declared two bytes and "c" stands where the line end belongs.
    const QList<Case> cases = {
        {"past the cap in its second chunk", head + "30\r\n" + QByteArray(48, 'a') + "\r\n11\r\n", 413},
        {"a size that is not hexadecimal", head + "zz\r\n", 400},
        {"data not ended by a line end", head + "2\r\nabc\r\n", 400},
        {"both framings at once", "POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"another coding", "POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpClient refused(server.port());
        refused.send(c.bytes);
        const std::optional<RawHttpResponse> response = refused.next();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
    }
    EXPECT_EQ(bodies.size(), 1);
}

TEST_F(LoopbackHttpServerTest, a_deferred_answer_whose_client_left_is_dropped_and_the_next_connection_is_served) {
    deferAnswers = true;
    {
        RawHttpClient client(server.port());
        client.send(request("POST", "/mcp", {host(), "Authorization: Bearer good-token"}, "{}"));
        ASSERT_TRUE(waitUntil([&] { return deferred.has_value(); }));
        EXPECT_TRUE(deferred->isOpen());
        client.abort();
    }
    // The server learns of the disconnect through its socket, some time after the abort, so the
    // test waits for the responder to turn closed instead of checking at once.
    ASSERT_TRUE(waitUntil([&] { return !deferred->isOpen(); }));
    EXPECT_FALSE(deferred->sendJson(200, "{}"));

    // A deferred answer that finds its client still there arrives, and the connection stays usable.
    deferred.reset();
    RawHttpClient client(server.port());
    client.send(request("POST", "/mcp", {host(), "Authorization: Bearer good-token"}, "{}"));
    // Because the responder was reset above, a value here can only come from this second request.
    // The stale one would have satisfied the wait immediately.
    ASSERT_TRUE(waitUntil([&] { return deferred.has_value(); }));
    EXPECT_TRUE(deferred->sendJson(200, R"({"late":true})"));
    EXPECT_FALSE(deferred->sendJson(200, "{}")) << "one answer per request";
    ASSERT_TRUE(client.waitForResponse());
    EXPECT_TRUE(client.received.endsWith(R"({"late":true})"));

    deferAnswers = false;
    // Removes the late answer's bytes, which could otherwise be taken for the reply to the next
    // request.
    client.received.clear();
    client.send(request("POST", "/mcp", {host(), "Authorization: Bearer good-token"}, "{}"));
    ASSERT_TRUE(client.waitForResponse());
    EXPECT_EQ(client.status(), 200) << "keep-alive: a second request on the same connection";
}

TEST_F(LoopbackHttpServerTest, an_event_stream_delivers_in_order_and_ends_when_the_client_leaves) {
    RawHttpClient client(server.port());
    client.send(request("GET", "/events", {host(), "Authorization: Bearer good-token"}));
    ASSERT_TRUE(waitUntil([&] { return stream.isOpen(); }));
    EXPECT_TRUE(stream.send("one"));
    ASSERT_TRUE(waitUntil([&] { return client.received.contains("data: one\n\n"); }));
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(client.received.contains("Content-Type: text/event-stream"));
    // A line break cannot stand inside a data field, so the text goes out as two data lines under
    // one event, which a client joins again with a newline.
    EXPECT_TRUE(stream.send("two\nlines", "note"));
    EXPECT_TRUE(stream.send("three"));
    ASSERT_TRUE(waitUntil([&] { return client.received.contains("data: three\n\n"); }));
    // Skips the four bytes of the blank line that ends the head. The comparison is exact, so it
    // also shows that nothing but the events is in the body.
    const QByteArray body = client.received.mid(client.received.indexOf("\r\n\r\n") + 4);
    EXPECT_EQ(body, "data: one\n\nevent: note\ndata: two\ndata: lines\n\ndata: three\n\n");

    client.abort();
    ASSERT_TRUE(waitUntil([&] { return streamClosed == 1; }));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.send("after"));
}

TEST_F(LoopbackHttpServerTest, closing_an_event_stream_ends_the_response) {
    RawHttpClient client(server.port());
    client.send(request("GET", "/events", {host(), "Authorization: Bearer good-token"}));
    ASSERT_TRUE(waitUntil([&] { return stream.isOpen(); }));
    stream.send("last");
    stream.close();
    // Checked without waiting: the closed callback has already run by the time close() returns.
    // Only the client's view of the end needs the event loop.
    EXPECT_EQ(streamClosed, 1);
    ASSERT_TRUE(waitUntil([&] { return client.closed; }));
    EXPECT_TRUE(client.received.endsWith("data: last\n\n"));
}

/// Stalling clients against a server on fake time: its limits run only when the test moves time.
class LoopbackHttpServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.route("POST", "/in", [this](const LoopbackRequest&, LoopbackResponder responder) {
            ++handled;
            if (deferAnswers) {
                deferred.push_back(responder);
                return;
            }
            responder.sendJson(200, "{}");
        });
        ASSERT_TRUE(server.listen());
    }
    // The declared length is independent of what a test then sends: head(2) followed by "{}" is a
    // complete request, while head(10) with fewer bytes leaves the server waiting.
    QByteArray head(qint64 length) const {
        return "POST /in HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(server.port()) +
               "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
    }
    /// Writes through to the server's socket; the next advance reads it before moving time.
    static void sendNow(RawHttpClient& client, const QByteArray& bytes) {
        client.send(bytes);
        client.socket().flush();
    }
    // Needs deferAnswers to be false; otherwise the handler parks the request and no 200 comes
    // back.
    bool served(RawHttpClient& client) {
        sendNow(client, head(2) + "{}");
        const std::optional<RawHttpResponse> response = client.next();
        return response && response->status == 200;
    }

    static constexpr int kCap = 8;
    FakeScheduler scheduler;
    LoopbackHttpServer server{{.port = 0,
                               .requireBearer = false,
                               .idleLimit = std::chrono::seconds(30),
                               .headDeadline = std::chrono::seconds(10),
                               .bodyDeadline = std::chrono::seconds(20),
                               .maxConnections = kCap},
                              scheduler};
    int handled = 0;
    bool deferAnswers = false;
    std::vector<LoopbackResponder> deferred;
};

TEST_F(LoopbackHttpServerLimitsTest, a_request_that_stalls_is_cut_at_its_deadline_while_others_are_served) {
    struct Case {
        const char* name;
        QByteArray sent;
        std::chrono::seconds limit;
        /// 408 for a request cut short; 0 for a connection closed without a word.
        int status;
    };
    // The limit depends on how far the request got. With nothing sent the idle limit applies and
    // the close is silent; a started head or body has its own shorter deadline and earns a 408.
    // The last case declares 10 bytes and sends 4.
    const QList<Case> cases = {
        {"connected and silent", {}, std::chrono::seconds(30), 0},
        {"half a head", "POST /in HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Le", std::chrono::seconds(10), 408},
        {"half a body", head(10) + "{\"a\"", std::chrono::seconds(20), 408},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpClient stalled(server.port());
        // Fake time must not move before the server holds the connection, or the advance below
        // would pass without counting against it.
        ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1; }));
        if (!c.sent.isEmpty()) sendNow(stalled, c.sent);
        // Stops one millisecond short of the limit, so that the single millisecond added later
        // proves the exact moment of the cut.
        scheduler.advance(c.limit - std::chrono::milliseconds(1));
        EXPECT_FALSE(stalled.closed);

        // Another client is served meanwhile, and waiting clients do not keep each other alive.
        RawHttpClient other(server.port());
        EXPECT_TRUE(served(other));

        scheduler.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(waitUntil([&] { return stalled.closed; }));
        EXPECT_EQ(stalled.received.isEmpty() ? 0 : stalled.status(), c.status);
        // Brings the count back to zero, so that the next case's wait for one open connection
        // means its own stalled client.
        other.abort();
        ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    }

    // A kept-alive connection gets the idle limit anew after each answer.
    RawHttpClient kept(server.port());
    scheduler.advance(std::chrono::seconds(25));
    EXPECT_TRUE(served(kept));
    // 50 seconds have now passed since connecting, beyond the 30-second limit, yet the connection
    // lives because its answer at 25 seconds restarted the count.
    scheduler.advance(std::chrono::seconds(25));
    EXPECT_TRUE(served(kept)) << "the limit counts from the last answer";
    scheduler.advance(std::chrono::seconds(30));
    EXPECT_TRUE(waitUntil([&] { return kept.closed; }));
    EXPECT_TRUE(kept.received.isEmpty());
}

TEST_F(LoopbackHttpServerLimitsTest, past_the_cap_the_longest_waiting_connections_make_room_and_answers_in_progress_stay) {
    // One request waits for its answer: it is never the one closed to make room.
    deferAnswers = true;
    RawHttpClient answering(server.port());
    sendNow(answering, head(2) + "{}");
    ASSERT_TRUE(waitUntil([&] { return deferred.size() == 1; }));
    deferAnswers = false;

    // Many more idle and half-sent connections than the cap, in the order they came.
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int i = 0; i < 3 * kCap; ++i) {
        // Gives every connection a different age, so which one has waited longest is never a tie.
        // All 24 steps add up to 240 ms, far below any deadline, so only the cap can close a
        // connection.
        scheduler.advance(std::chrono::milliseconds(10));
        idle.push_back(std::make_unique<RawHttpClient>(server.port()));
        if (i % 2) sendNow(*idle.back(), "POST /in HTTP/1.1\r\n");
        // The answering connection plus i + 1 idle ones make i + 2, until the cap of 8 holds the
        // count down: 2 for i = 0, 8 for i = 6, and still 8 for i = 7.
        ASSERT_TRUE(waitUntil([&] { return server.openConnections() == std::min(i + 2, kCap); }));
    }
    EXPECT_LE(server.openConnections(), kCap);
    // The answering connection keeps one of the 8 places, leaving 7 for idle ones. Of 24, the
    // oldest 17 (0 to 16) must be closed and 17 to 23 stay open.
    for (int i = 0; i < 3 * kCap - (kCap - 1); ++i)
        EXPECT_TRUE(waitUntil([&] { return idle[std::size_t(i)]->closed; })) << "connection " << i;
    for (std::size_t i = std::size_t(3 * kCap - (kCap - 1)); i < idle.size(); ++i) EXPECT_FALSE(idle[i]->closed);

    RawHttpClient fresh(server.port());
    EXPECT_TRUE(served(fresh));
    EXPECT_TRUE(deferred.front().sendJson(200, R"({"late":true})"));
    ASSERT_TRUE(answering.waitForResponse());
    EXPECT_TRUE(answering.received.endsWith(R"({"late":true})"));

    // When every held connection is busy with an answer, a new one is told so at once.
    deferAnswers = true;
    std::vector<std::unique_ptr<RawHttpClient>> busy;
    for (int i = 0; i < kCap; ++i) {
        busy.push_back(std::make_unique<RawHttpClient>(server.port()));
        sendNow(*busy.back(), head(2) + "{}");
        // The first responder is still in the vector, so request i brings the size to i + 2.
        // Waiting for it ensures this connection is busy with an answer before the next one
        // arrives; until then it could itself be closed to make room.
        ASSERT_TRUE(waitUntil([&] { return deferred.size() == std::size_t(2 + i); }));
    }
    // Sends nothing: the 503 answers the connection itself, since no held connection can be given
    // up for it.
    RawHttpClient refused(server.port());
    const std::optional<RawHttpResponse> response = refused.next();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 503);
    // One request from the answering client, one from the fresh client and 8 busy ones make 10;
    // the refused connection adds none.
    EXPECT_EQ(handled, 2 + kCap);
}

}  // namespace
}  // namespace ostrel::test
