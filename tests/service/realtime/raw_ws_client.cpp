/*
 * Drives one WebSocket connection for the tests and turns Qt's signals into calls that wait. The
 * socket's handlers fill an inbox and set the connected and closed flags, and they run while
 * waitUntil() processes events, so the waiting methods are built on it. A connection starts with
 * open(), then the handshake, which reads the nonce from the service's challenge and sends it back
 * in "connect". After that, frames are taken in the order they arrived.
 */
#include "tests/service/realtime/raw_ws_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkProxy>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ostrel::test {

RawWsClient::RawWsClient() {
    // Connects straight to the URL, whatever proxy the application has set.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    QObject::connect(&m_socket, &QWebSocket::connected, &m_socket, [this] { m_connected = true; });
    QObject::connect(&m_socket, &QWebSocket::disconnected, &m_socket, [this] { m_closed = true; });
    QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &m_socket, [this](const QString& text) {
        auto frame = parseJson(text.toUtf8());
        if (!frame) {
            // Text that is not JSON marks the test as failed but is not queued, so a waiting
            // take() goes on to the next frame.
            ADD_FAILURE() << "the service sent text that is not JSON: " << text.toStdString();
            return;
        }
        m_inbox.push_back(std::move(*frame));
    });
}

// Ends the connection while the flags and the inbox still exist. They are declared after m_socket
// and so destroyed before it, and the handlers write to them.
RawWsClient::~RawWsClient() { m_socket.abort(); }

bool RawWsClient::waitUntil(const std::function<bool()>& done, Bound bound) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        // The condition is tested before the time, so something already true succeeds even with a
        // bound of zero. Events run in slices of up to 20 ms, so the wait can overrun the bound
        // slightly.
        if (elapsed.elapsed() >= bound.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

bool RawWsClient::open(const QString& url, Bound bound) {
    m_socket.open(QUrl(url));
    // A disconnect ends the wait too, hence the second check of m_connected. Neither flag is ever
    // reset, so each client serves a single connection.
    return waitUntil([this] { return m_connected || m_closed; }, bound) && m_connected;
}

void RawWsClient::send(const Json& frame) { sendText(QString::fromUtf8(dumpJson(frame))); }

void RawWsClient::sendText(const QString& text) { m_socket.sendTextMessage(text); }

Json RawWsClient::take(Bound bound) {
    // Throwing ends the test body at once, also from inside helpers, where a fatal assertion would
    // only leave the helper.
    if (!waitUntil([this] { return !m_inbox.empty(); }, bound))
        throw std::runtime_error("no frame from the service within the bound");
    Json frame = std::move(m_inbox.front());
    m_inbox.pop_front();
    return frame;
}

bool RawWsClient::hasFrameWithin(Bound bound) {
    return waitUntil([this] { return !m_inbox.empty(); }, bound);
}

bool RawWsClient::waitClosed(Bound bound) {
    return waitUntil([this] { return m_closed; }, bound);
}

QString RawWsClient::takeNonce() {
    const Json challenge = take();
    // The challenge has to be the first frame taken. A different one is reported, but the method
    // still returns what it finds as the nonce.
    EXPECT_EQ(jsonString(challenge, "event"), "connect.challenge");
    return jsonString(challenge["payload"], "nonce");
}

void RawWsClient::sendConnect(const QString& token, const QString& nonce, const QString& deviceId,
                              bool reliableDeliveryV2) {
    Json capabilities{{"multi_device", true}, {"device_replay", true}};
    // Without the feature the key is left out, not sent as false.
    if (reliableDeliveryV2) capabilities["reliable_delivery_v2"] = true;
    send(clientFrame(QStringLiteral("connect"),
                     Json{{"token", token},
                          {"nonce", nonce},
                          {"device_id", deviceId},
                          {"client_version", "test"},
                          {"protocol_version", 2},
                          {"capabilities", capabilities}},
                     QStringLiteral("client-handshake")));
}

Json RawWsClient::handshake(const QString& token, const QString& deviceId, bool reliableDeliveryV2) {
    // The nonce is read while the arguments are evaluated, so the challenge is taken before
    // "connect" goes out.
    sendConnect(token, takeNonce(), deviceId, reliableDeliveryV2);
    return take();
}

void RawWsClient::expectNothingBeforePong(const QString& traceId) {
    send(clientFrame(QStringLiteral("ping"), Json::object(), traceId));
    // Takes a single frame: if a stray one came first, the checks fail and the pong stays in the
    // inbox for the next take().
    const Json next = take();
    EXPECT_EQ(jsonString(next, "event"), "pong") << dumpJson(next).toStdString();
    EXPECT_EQ(jsonString(next, "trace_id"), traceId);
}

Json clientFrame(const QString& event, const Json& payload, const QString& traceId) {
    Json frame{{"version", "2"}, {"event", event}};
    if (!traceId.isEmpty()) frame["trace_id"] = traceId;
    frame["emitted_at"] = 1;
    frame["payload"] = payload;
    return frame;
}

QStringList eventsOf(const QList<Json>& frames) {
    QStringList events;
    for (const Json& frame : frames) events.append(jsonString(frame, "event"));
    return events;
}

}  // namespace ostrel::test
