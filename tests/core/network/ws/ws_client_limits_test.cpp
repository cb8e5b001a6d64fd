// The realtime client on a real loopback socket against a fake service that misbehaves: frames
// nested beyond the JSON limit, and a message over the client's size cap.
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/network/ws/ws_v2_client.h"
#include "app/framework/async/fire_and_forget.h"
#include "tests/core/network/ws/ws_test_fakes.h"
#include "tests/support/message_capture.h"
#include "tests/support/nested_json.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// Turns the event loop (client and fake service share this thread) until `done` or 5 s passed.
bool turnUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The condition is tested before the clock, so one that already holds returns without turning
    // the loop, and one met during the last turn still counts even if 5 s have passed.
    while (!done()) {
        if (elapsed.elapsed() > 5000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

/// Challenges each connection and answers "connect" with a v1 "hello-ok"; the test sends the rest.
class MisbehavingService {
public:
    MisbehavingService() {
        // Port 0 lets the system pick a free port, which url() reads back afterwards.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            // A new connection replaces `peer`, so a test that sends through it reaches the newest
            // one.
            peer = m_server.nextPendingConnection();
            peer->setParent(&m_server);
            QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [this](const QString& text) {
                if (jsonString(*parseJsonObject(text.toUtf8()), "event") == QLatin1String("connect"))
                    peer->sendTextMessage(dumpJsonString(frame(QStringLiteral("hello-ok"), {{"ack_mode", "v1"}}).toJson()));
            });
            // The code stays empty until the socket is down, which lets a test wait on
            // has_value().
            QObject::connect(peer, &QWebSocket::disconnected, peer, [this] { peerCloseCode = int(peer->closeCode()); });
            // Sent only after both handlers are connected, so the client's "connect" answer finds
            // a reader.
            peer->sendTextMessage(dumpJsonString(frame(QStringLiteral("connect.challenge"), {{"nonce", "n-1"}}).toJson()));
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort())); }

    QPointer<QWebSocket> peer;
    std::optional<int> peerCloseCode;

private:
    QWebSocketServer m_server{QStringLiteral("misbehaving"), QWebSocketServer::NonSecureMode};
};

// The client on a real socket, with a scripted token and device id and a random source fixed at 0.
// No test here advances its scheduler, so a delay the client takes from it does not run out.
struct LoopbackClient {
    explicit LoopbackClient(const QUrl& url) {
        WsV2Client::Options options;
        options.channelFactory = [url] { return ready<std::unique_ptr<WsChannelAdapter>>(WsChannelAdapter::open(url)); };
        options.tokenProvider = [] { return ready(std::optional<QString>(QStringLiteral("token"))); };
        options.deviceIdProvider = [] { return ready(QStringLiteral("device-1")); };
        options.random = [] { return 0.0; };
        client = std::make_unique<WsV2Client>(std::move(options), scheduler);
        // Connected before connect() is started, so no envelope is missed; one without a trace id
        // would show up as an empty string and break the exact comparisons.
        QObject::connect(client.get(), &WsV2Client::envelopeReceived,
                         [this](const Envelope& e) { traces.push_back(e.traceId.value_or(QString())); });
        fireAndForget(client->connect(), QStringLiteral("test.connect"));
    }

    // Declared before the client that is built on it, so that it is destroyed after it.
    FakeScheduler scheduler;
    std::unique_ptr<WsV2Client> client;
    QStringList traces;
};

TEST(WsClientLimits, frames_nested_beyond_the_limit_are_dropped_and_the_connection_stays) {
    MisbehavingService service;
    LoopbackClient rig(service.url());
    ASSERT_TRUE(turnUntil([&] { return rig.client->status() == WsConnStatus::connected; }));

    // Capturing starts after the handshake, so the counts below cover only the frames sent from
    // here on.
    MessageCapture capture;
    for (const int levels : {63, 64, 65, 30000})
        service.peer->sendTextMessage(
            nestedFrameText(QStringLiteral("test.deep"), Json::object(), levels, QStringLiteral("deep-%1").arg(levels)));
    // Frames arrive in order, so once this one shows up the four before it have been dealt with,
    // and the drops can be checked without a further wait.
    service.peer->sendTextMessage(dumpJsonString(frame(QStringLiteral("test.after"), {}, {{"trace_id", "after"}}).toJson()));

    ASSERT_TRUE(turnUntil([&] { return rig.traces.contains(QStringLiteral("after")); }));
    // 64 levels is the last depth let through; 65 is refused just as 30000 is.
    EXPECT_EQ(rig.traces, (QStringList{"deep-63", "deep-64", "after"}));
    EXPECT_EQ(capture.lines().filter("decode error").size(), 2);
    EXPECT_EQ(capture.lines().filter("JSON nested deeper than 64 levels").size(), 2);
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
}

TEST(WsClientLimits, a_frame_of_megabytes_among_a_burst_of_small_ones_arrives_whole_and_in_order) {
    MisbehavingService service;
    LoopbackClient rig(service.url());
    ASSERT_TRUE(turnUntil([&] { return rig.client->status() == WsConnStatus::connected; }));

    // The inbound chain hands a burst on in slices of the event loop; nothing is lost or reordered.
    QStringList expected;
    // The trace is noted at the moment of sending, so `expected` is the order the client has to
    // reproduce.
    const auto send = [&](const QString& trace, qsizetype padding) {
        Envelope e = frame(QStringLiteral("test.big"), {{"pad", QString(padding, u'x')}}, {{"trace_id", trace}});
        service.peer->sendTextMessage(dumpJsonString(e.toJson()));
        expected << trace;
    };
    // 3 MiB of padding goes in front of 300 small frames and 200 KiB behind them, 302 frames in
    // all.
    send(QStringLiteral("big-1"), 3 * 1024 * 1024);
    for (int i = 0; i < 300; ++i) send(QStringLiteral("small-%1").arg(i), 400);
    send(QStringLiteral("big-2"), 200 * 1024);

    // A lost frame keeps the size below 302 and ends in the timeout; the list comparison then
    // catches a swap.
    ASSERT_TRUE(turnUntil([&] { return rig.traces.size() == expected.size(); }));
    EXPECT_EQ(rig.traces, expected);
    EXPECT_EQ(rig.client->status(), WsConnStatus::connected);
}

TEST(WsClientLimits, a_message_over_the_cap_closes_the_socket_with_1009) {
    MisbehavingService service;
    LoopbackClient rig(service.url());
    ASSERT_TRUE(turnUntil([&] { return rig.client->status() == WsConnStatus::connected; }));

    // The JSON around the padding adds ten characters, all ASCII, so the message is ten bytes over
    // the cap.
    const QString oversized = QStringLiteral("{\"pad\":\"%1\"}").arg(QString(kMaxIncomingWsMessageBytes, u'x'));
    service.peer->sendTextMessage(oversized);
    // Read at the service's end, so the code has really travelled over the socket.
    ASSERT_TRUE(turnUntil([&] { return service.peerCloseCode.has_value(); }));
    EXPECT_EQ(*service.peerCloseCode, 1009);
    // The refusal is not final for the client: it goes on to reconnect, and nothing of the message
    // reached its listeners.
    EXPECT_TRUE(turnUntil([&] { return rig.client->status() == WsConnStatus::reconnecting; }));
    EXPECT_TRUE(rig.traces.isEmpty());
}

}  // namespace
}  // namespace ostrel::test
