#include "app/core/network/ws/ws_channel_adapter.h"

#include <QAbstractSocket>
#include <QPointer>
#include <QRandomGenerator>
#include <QWebSocket>
#include <cstring>

namespace ostrel {

void appendWsTextFrame(QByteArray& out, QByteArrayView text, std::optional<quint32> mask) {
    const qsizetype size = text.size();
    const char maskBit = mask ? char(0x80) : char(0);
    out.append(char(0x81));
    if (size < 126) {
        out.append(char(maskBit | size));
    } else if (size <= 0xFFFF) {
        out.append(char(maskBit | 126)).append(char((size >> 8) & 0xFF)).append(char(size & 0xFF));
    } else {
        out.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.append(char((quint64(size) >> shift) & 0xFF));
    }
    if (!mask) {
        out.append(text);
        return;
    }
    const unsigned char key[4] = {uchar(*mask >> 24), uchar(*mask >> 16), uchar(*mask >> 8), uchar(*mask)};
    out.append(reinterpret_cast<const char*>(key), 4);
    const qsizetype start = out.size();
    out.resize(start + size);
    char* to = out.data() + start;
    const char* from = text.data();
    // Eight bytes at a time: the key repeats every four, so it is doubled into one word.
    quint64 wide;
    unsigned char keys[8];
    for (int i = 0; i < 8; ++i) keys[i] = key[i % 4];
    std::memcpy(&wide, keys, 8);
    qsizetype i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, from + i, 8);
        word ^= wide;
        std::memcpy(to + i, &word, 8);
    }
    for (; i < size; ++i) to[i] = char(from[i] ^ key[i % 4]);
}

namespace {

// A catch-up arrives as megabytes of small frames. Unbounded, the socket reads all the kernel holds
// and the WebSocket layer hands out every frame of it inside one event of the main thread (50-130 ms
// with the chat views open); with the read buffer capped, one turn of the event loop takes at most
// this many bytes of frames. The layer takes a frame only once all of it is in that buffer, though,
// so a frame larger than the cap would wait forever: see liftCapIfStuck().
constexpr qint64 kCappedReadBytes = 128 * 1024;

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
        QObject::connect(m_socket, &QWebSocket::connected, this, [this] { capReads(); });
        if (m_socket->state() == QAbstractSocket::ConnectedState) capReads();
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

    bool queueUtf8(const QByteArray& text) override {
        if (m_socket->state() != QAbstractSocket::ConnectedState) return false;
        // A frame larger than one outgoing frame is left to the WebSocket layer, which splits it.
        if (!m_transport || quint64(text.size()) > m_socket->outgoingFrameSize()) return queue(QString::fromUtf8(text));
        // The frame the WebSocket layer would write, written to the socket under it: frames go
        // there whole and in order, whichever of the two wrote them.
        m_frame.resize(0);
        appendWsTextFrame(m_frame, text, QRandomGenerator::global()->generate());
        return m_transport->write(m_frame) == m_frame.size();
    }

    bool sendUtf8(const QByteArray& text) override {
        const bool queued = queueUtf8(text);
        m_socket->flush();
        return queued;
    }

    void flush() override { m_socket->flush(); }

    void close() override { m_socket->close(); }

    // A close frame from the service sets these before the socket reports the end of the stream.
    std::optional<int> closeCode() const override { return int(m_socket->closeCode()); }
    std::optional<QString> closeReason() const override { return m_socket->closeReason(); }

private:
    // The cap needs the TCP socket under the WebSocket, to see its buffer fill without a whole frame;
    // where it cannot be found, reads stay unbounded as before.
    void capReads() {
        auto* transport = m_socket->findChild<QAbstractSocket*>();
        if (!transport || transport == m_transport) return;
        m_transport = transport;
        m_socket->setReadBufferSize(kCappedReadBytes);
        // Queued, so the check runs after the WebSocket layer's own handling of the same readyRead
        // (connected before this one) has taken every whole frame out of the buffer.
        QObject::connect(transport, &QIODevice::readyRead, this, [this] { liftCapIfStuck(); }, Qt::QueuedConnection);
        const auto recap = [this] {
            if (m_socket->readBufferSize() == 0) m_socket->setReadBufferSize(kCappedReadBytes);
        };
        QObject::connect(m_socket, &QWebSocket::textMessageReceived, this, recap);
        QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, recap);
    }

    // A full buffer left after the layer's pass holds the start of a frame larger than the cap: the
    // socket reads nothing more while it is full, so the frame could never complete. Unbounded until
    // that frame arrives (lifting the cap lets the socket read again at once), then capped again.
    void liftCapIfStuck() {
        const qint64 cap = m_socket->readBufferSize();
        if (cap != 0 && m_transport && m_transport->bytesAvailable() >= cap) m_socket->setReadBufferSize(0);
    }

    QWebSocket* m_socket;
    QPointer<QAbstractSocket> m_transport;
    /// The frame being written, kept for its capacity.
    QByteArray m_frame;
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
    return channel;
}

}  // namespace ostrel
