#pragma once

// A client that writes raw bytes to a loopback server and reads its answers back, one after the
// other on one connection, framed by Content-Length (or by the close when an answer has none).
// For testing what a server refuses before a well-behaved client library would ever send it.
#include "tests/support/ui_helpers.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTcpSocket>
#include <optional>

namespace ostrel::test {

struct RawHttpResponse {
    int status = 0;
    /// Names in lower case.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

class RawHttpClient {
public:
    explicit RawHttpClient(quint16 port) {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QObject::connect(&m_socket, &QIODevice::readyRead, [this] { received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QAbstractSocket::disconnected, [this] { closed = true; });
        // A server that refuses the connection at once may close it before it is seen connected.
        waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState || closed; }, std::chrono::seconds(5));
    }
    void send(const QByteArray& bytes) { m_socket.write(bytes); }
    /// The first whole response (framed by Content-Length, or by the close when it has none).
    bool waitForResponse(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        return waitUntil([this] { return closed || completeResponse(); }, bound);
    }
    int status() const { return received.mid(9, 3).toInt(); }
    /// Waits for the next whole response and takes it off what was received.
    std::optional<RawHttpResponse> next(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
        if (!waitUntil([this] { return completeResponse() || closed; }, bound)) return std::nullopt;
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0) return std::nullopt;
        RawHttpResponse response;
        const QList<QByteArray> lines = received.left(end).split('\n');
        response.status = lines.first().mid(9, 3).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) response.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        const qint64 length = response.headers.value("content-length", QByteArray::number(received.size() - end - 4)).toLongLong();
        response.body = received.mid(end + 4, length);
        received.remove(0, end + 4 + length);
        return response;
    }
    void abort() { m_socket.abort(); }
    QTcpSocket& socket() { return m_socket; }

    QByteArray received;
    bool closed = false;

private:
    bool completeResponse() const {
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0) return false;
        const qsizetype at = received.toLower().indexOf("content-length: ");
        if (at < 0 || at > end) return false;
        const qsizetype lineEnd = received.indexOf("\r\n", at);
        return received.size() >= end + 4 + received.mid(at + 16, lineEnd - at - 16).toLongLong();
    }
    QTcpSocket m_socket;
};

}  // namespace ostrel::test
