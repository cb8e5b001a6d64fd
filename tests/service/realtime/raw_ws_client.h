#pragma once

// A bare WebSocket client for protocol tests of the service's "/ws": it sends and receives JSON
// frames exactly as given, with no logic of the application's client.
#include "app/framework/json/json.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QWebSocket>
#include <chrono>
#include <deque>
#include <optional>

namespace ostrel::test {

class RawWsClient {
public:
    using Bound = std::chrono::milliseconds;
    static constexpr Bound kBound = std::chrono::seconds(5);

    RawWsClient();
    ~RawWsClient();
    RawWsClient(const RawWsClient&) = delete;
    RawWsClient& operator=(const RawWsClient&) = delete;

    /// Opens the socket and waits until it is connected; false when it was not.
    bool open(const QString& url, Bound bound = kBound);
    void send(const Json& frame);
    void sendText(const QString& text);

    /// The next frame received (waiting for it); throws when none arrives within `bound`.
    Json take(Bound bound = kBound);
    /// Whether a frame arrives within `bound` (it stays queued for take()).
    bool hasFrameWithin(Bound bound);
    /// Frames received and not taken yet.
    qsizetype pending() const { return qsizetype(m_inbox.size()); }

    /// Waits until the service closed the connection; false when it is still open after `bound`.
    bool waitClosed(Bound bound = kBound);
    bool isClosed() const { return m_closed; }
    QWebSocketProtocol::CloseCode closeCode() const { return m_socket.closeCode(); }
    QString closeReason() const { return m_socket.closeReason(); }
    void abort() { m_socket.abort(); }

    // The handshake, step by step or whole.

    /// Reads the "connect.challenge" and returns its nonce.
    QString takeNonce();
    /// Sends "connect" as the application's user connection does.
    void sendConnect(const QString& token, const QString& nonce, const QString& deviceId, bool reliableDeliveryV2 = true);
    /// The whole handshake; returns the service's answer ("hello-ok" or "hello-fail").
    Json handshake(const QString& token, const QString& deviceId, bool reliableDeliveryV2 = true);

    /// Sends "ping" with `traceId` and waits for its "pong", failing on any other frame first:
    /// proves that nothing else was sent to this connection before the pong.
    void expectNothingBeforePong(const QString& traceId = QStringLiteral("probe"));

private:
    bool waitUntil(const std::function<bool()>& done, Bound bound);

    QWebSocket m_socket;
    std::deque<Json> m_inbox;
    bool m_connected = false;
    bool m_closed = false;
};

/// A client frame: version "2", `event`, emitted_at 1, the trace id when not empty, `payload`.
Json clientFrame(const QString& event, const Json& payload, const QString& traceId = {});

/// The events of `frames`, in order.
QStringList eventsOf(const QList<Json>& frames);

}  // namespace ostrel::test
