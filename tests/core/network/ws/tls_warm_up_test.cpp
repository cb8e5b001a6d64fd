// The TLS back end loaded on a thread of its own while the main thread opens a socket: the socket
// waits for the load instead of loading it a second time beside it, and nothing waits forever.
#include "app/core/network/tls_warm_up.h"
#include "app/core/network/ws/ws_channel_adapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(TlsWarmUp, a_socket_opened_while_the_back_end_loads_waits_for_it_and_connects) {
    QWebSocketServer server(QStringLiteral("warm-up"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    int accepted = 0;
    QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&] {
        while (QWebSocket* peer = server.nextPendingConnection()) {
            peer->setParent(&server);
            ++accepted;
        }
    });

    // Started and asked for on the same turn: the socket's constructor must not run beside the load.
    // Started a second time, nothing more happens.
    warmUpTlsInBackground();
    warmUpTlsInBackground();
    const std::unique_ptr<WsChannelAdapter> channel =
        WsChannelAdapter::open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort())));
    awaitTlsWarmUp();

    QElapsedTimer elapsed;
    elapsed.start();
    while (accepted == 0 && elapsed.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace ostrel::test
