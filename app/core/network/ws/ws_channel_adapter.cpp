#include "app/core/network/ws/ws_channel_adapter.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace ostrel {

namespace {

/// What the kernel holds for the socket at most (it doubles the figure for its own bookkeeping).
constexpr int kReceiveBufferBytes = 128 * 1024;

class WebSocketChannel final : public WsChannelAdapter {
public:
    explicit WebSocketChannel(std::unique_ptr<QWebSocket> socket) : m_socket(socket.release()) {
        m_socket->setParent(this);
        m_socket->setMaxAllowedIncomingFrameSize(quint64(kMaxIncomingWsMessageBytes));
        m_socket->setMaxAllowedIncomingMessageSize(quint64(kMaxIncomingWsMessageBytes));
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, &WsChannelAdapter::textReceived);
        QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, &WsChannelAdapter::bytesReceived);
        QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                         [this](QAbstractSocket::SocketError) { Q_EMIT streamError(m_socket->errorString()); });
        QObject::connect(m_socket, &QWebSocket::disconnected, this, &WsChannelAdapter::streamDone);
    }

    bool send(const QString& text) override {
        const bool queued = queue(text);
        // Written now rather than when the event loop next polls the socket: the events the send
        // queued (the timeline's and the views' updates) would otherwise run before the frame leaves.
        m_socket->flush();
        return queued;
    }

    bool queue(const QString& text) override {
        if (m_socket->state() != QAbstractSocket::ConnectedState) return false;
        return m_socket->sendTextMessage(text) > 0 || text.isEmpty();
    }

    void flush() override { m_socket->flush(); }

    void close() override { m_socket->close(); }

    // A close frame from the service sets these before the socket reports the end of the stream.
    std::optional<int> closeCode() const override { return int(m_socket->closeCode()); }
    std::optional<QString> closeReason() const override { return m_socket->closeReason(); }

private:
    QWebSocket* m_socket;
};

}  // namespace

std::unique_ptr<WsChannelAdapter> WsChannelAdapter::fromChannel(std::unique_ptr<QWebSocket> socket) {
    return std::make_unique<WebSocketChannel>(std::move(socket));
}

std::unique_ptr<WsChannelAdapter> WsChannelAdapter::open(const QUrl& url) {
    auto socket = std::make_unique<QWebSocket>();
    QWebSocket* raw = socket.get();
    auto channel = fromChannel(std::move(socket));
    raw->open(url);
    // The WebSocket hands over, in one turn of the event loop, every frame of what its TCP socket
    // read, and that socket reads all the kernel holds: in a catch-up, megabytes of frames at once,
    // one long stall. A smaller kernel buffer bounds each turn; a frame larger than it still
    // arrives, gathered over several turns in the socket's own buffer.
    if (auto* tcp = raw->findChild<QTcpSocket*>()) {
        QObject::connect(tcp, &QTcpSocket::connected, tcp, [tcp] {
            tcp->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
        });
    }
    return channel;
}

}  // namespace ostrel
