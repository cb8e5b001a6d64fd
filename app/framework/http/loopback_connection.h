#pragma once

// One accepted connection of LoopbackHttpServer; internal to app/framework/http.
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/time/scheduler.h"

#include <QObject>
#include <QTcpSocket>
#include <functional>
#include <limits>
#include <vector>

namespace ostrel {

class LoopbackConnection : public QObject {
public:
    LoopbackConnection(QTcpSocket* socket, LoopbackHttpServer& server, Scheduler& scheduler);

    /// Whether the answer with this serial may still be written.
    bool canAnswer(quint64 serial) const;
    void writeResponse(quint64 serial, int status, const QByteArray& contentType, const QByteArray& body,
                       const LoopbackResponder::Headers& headers);
    bool beginEventStream(quint64 serial, const LoopbackResponder::Headers& headers);

    bool isStreaming() const { return m_phase == Phase::streaming; }
    bool writeEvent(const QByteArray& bytes);
    void closeStream();
    void onStreamClosed(std::function<void()> callback);

    /// Takes what the client sent, as far as the connection's phase lets it.
    void readMore();

    /// Answers a refused request and ends the connection once the client has sent the rest of
    /// it: `bodyLeft` bytes, or, for kBodyLeftUnknown, whatever it sends within the drain bound.
    void refuse(int status, const QByteArray& message, qint64 bodyLeft);
    void refuse(const LoopbackRefusal& refusal, qint64 bodyLeft);
    static constexpr qint64 kBodyLeftUnknown = std::numeric_limits<qint64>::max();

    /// Ends the connection at once, whatever it is doing.
    void abort();

    bool isOpen() const { return m_phase != Phase::closed; }
    /// Whether it waits for a request (or the rest of one, or of a refused one): a connection the
    /// server may close to make room, unlike one whose request is being answered.
    bool isWaitingForClient() const {
        return m_phase == Phase::head || m_phase == Phase::body || m_phase == Phase::draining;
    }
    /// Since when, on the scheduler's clock, it has waited for its client.
    qint64 waitingSinceMs() const { return m_waitingSinceMs; }

private:
    enum class Phase { head, body, answering, streaming, draining, closed };
    enum class Wait { none, idle, head, body };

    void parse();
    bool takeHead(qsizetype end);
    /// Decodes what has arrived of a chunked body; false while more is needed or after a refusal.
    bool takeChunks();
    void finishRequest();
    void onDisconnected();
    void endStream();
    /// Starts the limit of `wait` (none cancels it); the idle limit also marks when the connection
    /// began to wait for its client.
    void startWait(Wait wait);
    void onWaitOver();

    QTcpSocket* m_socket;
    LoopbackHttpServer& m_server;
    Scheduler& m_scheduler;
    ScopedTimer m_drainTimer;
    ScopedTimer m_waitTimer;
    Wait m_wait = Wait::none;
    qint64 m_waitingSinceMs = 0;
    Phase m_phase = Phase::head;
    QByteArray m_buffer;
    LoopbackRequest m_request;
    qint64 m_bodyLength = 0;
    bool m_chunked = false;
    /// Bytes left of the chunk being read; -1 while a chunk-size line is expected, -2 after the
    /// last chunk while the trailer is read.
    qint64 m_chunkLeft = -1;
    qint64 m_drainLeft = 0;
    bool m_keepAlive = true;
    quint64 m_serial = 0;
    std::vector<std::function<void()>> m_streamClosed;
};

}  // namespace ostrel
