// The realtime endpoint "/ws" on the service's own port.
#include "service/realtime/realtime_hub.h"
#include "tests/support/service_fixture.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QTimer>
#include <QWebSocket>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

struct WsOutcome {
    bool connected = false;
    bool disconnected = false;
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
};

// Runs a local event loop until the socket disconnects, fails before connecting, or 5 s pass. A
// timeout leaves both flags as they were, so callers judge by the flags.
WsOutcome openWebSocket(const QUrl& url) {
    QWebSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    WsOutcome outcome;
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, [&] { outcome.connected = true; });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, [&] {
        outcome.disconnected = true;
        outcome.closeCode = socket.closeCode();
        loop.quit();
    });
    // Once connected, an error does not end the wait; the disconnected handler does, after it has
    // recorded the close code.
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &loop, [&] {
        if (!outcome.connected) loop.quit();
    });
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    socket.open(url);
    loop.exec();
    return outcome;
}

TEST(ServiceRealtime, upgrade_elsewhere_is_refused_and_plain_get_on_ws_gets_400) {
    ServiceFixture fixture;
    // The service's base address is an http one, so only its scheme is swapped to reach the same
    // port.
    const WsOutcome elsewhere = openWebSocket(QUrl(fixture.baseUrl().replace("http:", "ws:") + "/v1/ws"));
    EXPECT_FALSE(elsewhere.connected);

    // Without upgrade headers, both the HTTP status and the body's code are 400.
    const HttpResult plain = fixture.get(QStringLiteral("/ws"));
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.code(), 400);
}

}  // namespace
}  // namespace ostrel::test
