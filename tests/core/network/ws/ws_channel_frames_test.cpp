// The socket's channel writing text frames from UTF-8 on a real loopback socket: what the
// service reads is each text whole and in the order sent, at every length form of the frame
// header, mixed with frames the WebSocket layer writes itself.
#include "app/core/network/ws/ws_channel_adapter.h"
#include "tests/support/ui_helpers.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

enum class How { queued, sent, asString };

TEST(WsChannelFrames, utf8_text_frames_arrive_whole_and_in_order_at_every_length) {
    QWebSocketServer server(QStringLiteral("frames"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QPointer<QWebSocket> peer;
    QStringList received;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        peer = server.nextPendingConnection();
        peer->setParent(&server);
        QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [&](const QString& text) { received << text; });
    });
    const std::unique_ptr<WsChannelAdapter> channel =
        WsChannelAdapter::open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    // Refused until the socket is open.
    ASSERT_TRUE(waitUntil([&] { return channel->sendUtf8("first"); }));

    const struct {
        const char* name;
        QByteArray text;
        How how;
    } frames[] = {
        {"empty", "", How::queued},
        {"short, not ASCII", QStringLiteral(u"caf\u00e9 \u6f22\u5b57 \U0001F642").toUtf8(), How::queued},
        {"the longest 7-bit length", QByteArray(125, 'a'), How::sent},
        {"written by the WebSocket layer in between", "layer", How::asString},
        {"the shortest 16-bit length, not a multiple of eight", QByteArray(126, 'b'), How::queued},
        {"the longest 16-bit length", QByteArray(65535, 'c'), How::queued},
        {"the shortest 64-bit length", QByteArray(65536, 'd'), How::sent},
        {"large", QByteArray(300'001, 'e'), How::queued},
    };
    QStringList expected{QStringLiteral("first")};
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.name);
        bool ok = false;
        switch (frame.how) {
        case How::queued: ok = channel->queueUtf8(frame.text); break;
        case How::sent: ok = channel->sendUtf8(frame.text); break;
        case How::asString: ok = channel->queue(QString::fromUtf8(frame.text)); break;
        }
        EXPECT_TRUE(ok);
        expected << QString::fromUtf8(frame.text);
    }
    channel->flush();
    ASSERT_TRUE(waitUntil([&] { return received.size() >= expected.size(); }));
    ASSERT_EQ(received.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(received[i], expected[i]);
    }
    // The connection is still good: the service's reader took every frame as valid.
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->state(), QAbstractSocket::ConnectedState);
}

}  // namespace
}  // namespace ostrel::test
