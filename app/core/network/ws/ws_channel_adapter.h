#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

class QWebSocket;

namespace ostrel {

/// The largest message (and frame) a realtime socket accepts; a bigger one closes the connection
/// with 1009 as soon as its header announces the size, before anything of it is buffered. Far
/// above any batch of messages the service sends.
inline constexpr qint64 kMaxIncomingWsMessageBytes = 8 * 1024 * 1024;

/// Appends one whole, unfragmented WebSocket text frame of `text` (UTF-8) to `out`: a client's
/// frame masked with `mask`, a server's unmasked (no mask).
void appendWsTextFrame(QByteArray& out, QByteArrayView text, std::optional<quint32> mask);

/// The realtime client's view of one socket: frames in (as signals), text out, close, and the
/// close code and reason the socket reports once it closed. Tests put a scripted channel here.
class WsChannelAdapter : public QObject {
    Q_OBJECT
public:
    ~WsChannelAdapter() override = default;

    /// Queues one text frame and hands it to the network at once; false when the socket is not
    /// open or refused the frame.
    virtual bool send(const QString& text) = 0;
    /// Like send, but the frame waits for the next flush() (or the next turn of the event loop):
    /// frames sent together then leave in one write, in the order they were queued.
    virtual bool queue(const QString& text) { return send(text); }
    /// queue() for a text frame already in UTF-8: the socket's own channel writes it as it is,
    /// without turning it into UTF-16 and back. The text must be valid UTF-8.
    virtual bool queueUtf8(const QByteArray& text) { return queue(QString::fromUtf8(text)); }
    /// send() for a text frame already in UTF-8, as queueUtf8.
    virtual bool sendUtf8(const QByteArray& text) { return send(QString::fromUtf8(text)); }
    /// Hands what was queued to the network now rather than when the event loop next turns.
    virtual void flush() {}
    virtual void close() = 0;
    virtual std::optional<int> closeCode() const = 0;
    virtual std::optional<QString> closeReason() const = 0;

    /// Wraps an opened (or opening) socket; the adapter owns it and caps its incoming messages.
    static std::unique_ptr<WsChannelAdapter> fromChannel(std::unique_ptr<QWebSocket> socket);
    /// Opens a socket to `url` and wraps it at once. Failing to open is not reported here: it
    /// arrives as streamError() and then streamDone(), like any later failure of the socket.
    static std::unique_ptr<WsChannelAdapter> open(const QUrl& url);

Q_SIGNALS:
    void textReceived(const QString& text);
    void bytesReceived(const QByteArray& bytes);
    void streamError(const QString& error);
    /// The inbound stream ended: the socket closed, from either side.
    void streamDone();
};

}  // namespace ostrel
