#pragma once

#include "app/framework/time/scheduler.h"
#include "service/http/envelope.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

namespace ostrel::service {

/// Bounds on what one request may make the server buffer.
struct RequestLimits {
    qint64 maxBodyBytes = 0;      ///< any path
    qint64 maxJsonBodyBytes = 0;  ///< paths under "/v1", but the upload paths below
    /// Paths under "/v1" that take file uploads and so the general limit.
    QList<QByteArray> uploadPaths = {QByteArrayLiteral("/v1/files/upload-url")};
    qint64 maxHeaderBytes = 64 * 1024;
    /// Upgrade requests to this path belong to the WebSocket server and are not followed further.
    QString webSocketPath;
    /// A connection with no bytes in either direction for this long, and no request waiting for
    /// its answer, is closed: idle keep-alive connections would otherwise pile up for ever.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(15);
};

/// Follows the bytes of one connection just ahead of QHttpServer, which buffers whole requests
/// without any limit. It reads the framing (headers, Content-Length, chunk sizes) and, as soon as
/// a request is known to be too big (a declared length at once, a chunked body as it grows),
/// answers with the 413 envelope (431 for oversized headers, 400 for an unreadable length), cuts
/// the server off from the connection and discards the rest of the upload before closing, so the
/// client gets to read the answer.
///
/// QHttpServer may leave part of a read in the socket and read it again on a later signal, so the
/// guard looks at the socket twice per readyRead: before the server (new bytes) and after it (what
/// the server left, already seen).
///
/// A refused request takes its connection with it: requests pipelined ahead of it that arrived in
/// the same read go unanswered. Our clients never pipeline.
///
/// The guard also closes the connection once it has been idle for RequestLimits::idleTimeout with
/// every request it carried answered (the router reports each answer through noteAnswered), until
/// the connection becomes a WebSocket.
class RequestSizeGuard : public QObject {
public:
    /// Becomes a child of `socket` and watches its readyRead from now on.
    RequestSizeGuard(QTcpSocket* socket, RequestLimits limits, Scheduler& scheduler);

    /// Starts the look after each server read; call once the HTTP server has connected to the
    /// socket, so this slot runs after the server's.
    void followServerReads();

    /// Records that one request of the connection `socket` was answered.
    static void noteAnswered(QObject* socket);

private:
    enum class Phase { head, body, chunkSize, chunkData, chunkDataEnd, trailers, detached, draining };

    void beforeServerRead();
    void afterServerRead();
    void feed(QByteArrayView bytes);
    qsizetype feedHead(QByteArrayView bytes);
    qsizetype feedLine(QByteArrayView bytes, bool* complete);
    void startRequest(const QByteArray& head);
    void finishChunkSize(const QByteArray& line);
    void reject(const HttpReply& reply);
    void drain();
    void countDrained(qint64 bytes);
    void noteActivity();
    void armIdleTimer(std::chrono::milliseconds delay);
    void onIdleTimer();

    QTcpSocket* m_socket;
    RequestLimits m_limits;
    Scheduler& m_scheduler;
    ScopedTimer m_drainTimer;
    ScopedTimer m_idleTimer;
    qint64 m_lastActivityMs = 0;
    qint64 m_requestsReceived = 0;
    qint64 m_requestsAnswered = 0;
    Phase m_phase = Phase::head;
    QByteArray m_buffer;  // the head or the chunk-size / trailer line being read
    qint64 m_limit = 0;   // body limit of the current request
    qint64 m_left = 0;    // bytes left of the current body or chunk
    qint64 m_bodyBytes = 0;
    qint64 m_seen = 0;        // unread bytes in the socket that were fed already
    qint64 m_drainLeft = -1;  // bytes of the refused upload still expected; -1 when unknown
};

}  // namespace ostrel::service
