/*
 * Enforces size and idle bounds on a connection by peeking at incoming bytes before the HTTP
 * server reads them. New bytes run through a state machine that follows request heads,
 * fixed-length bodies and chunks, so consecutive requests on one connection are told apart. A
 * refusal writes its own reply and moves to draining, and a WebSocket upgrade moves to detached;
 * neither phase is left again. The order of the readyRead slots matters: beforeServerRead must run
 * ahead of the server's reader, and afterServerRead behind it.
 */
#include "service/http/request_size_guard.h"

#include <QList>
#include <algorithm>

namespace ostrel::service {

namespace {

// Bounds what feedLine buffers while a chunk-size or trailer line still lacks its newline.
constexpr qsizetype kMaxLineBytes = 4096;
// How long a refused upload may keep its connection while the client finishes sending.
constexpr std::chrono::seconds kDrainBound{10};

QByteArray rawResponse(const HttpReply& reply) {
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    raw += "Content-Type: " + reply.contentType + "\r\n";
    raw += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    raw += "Connection: close\r\n\r\n";
    raw += reply.body;
    return raw;
}

/// The path of a request target: origin form "/a/b?q" or absolute form "http://host/a/b?q".
QByteArray targetPath(QByteArray target) {
    const qsizetype end = target.indexOf('?');
    if (end >= 0) target.truncate(end);
    if (target.startsWith("http://") || target.startsWith("https://")) {
        const qsizetype slash = target.indexOf('/', target.indexOf("//") + 2);
        target = slash < 0 ? QByteArray("/") : target.mid(slash);
    }
    return target;
}

// The digit check comes first because toLongLong would also accept a sign. A number too large for
// qint64 fails the conversion and gives nullopt too.
std::optional<qint64> parseLength(const QByteArray& value) {
    if (value.isEmpty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 length = value.toLongLong(&ok);
    return ok ? std::optional(length) : std::nullopt;
}

}  // namespace

// The socket is the parent, so the guard dies with it. Qt runs slots in connection order, so
// connecting here, before the server has the socket, puts beforeServerRead first.
RequestSizeGuard::RequestSizeGuard(QTcpSocket* socket, RequestLimits limits, Scheduler& scheduler)
    : QObject(socket), m_socket(socket), m_limits(std::move(limits)), m_scheduler(scheduler) {
    connect(m_socket, &QIODevice::readyRead, this, &RequestSizeGuard::beforeServerRead);
    // Outgoing bytes count as activity too, so a client slowly fetching a long reply is not idle.
    connect(m_socket, &QIODevice::bytesWritten, this, &RequestSizeGuard::noteActivity);
    noteActivity();
    armIdleTimer(m_limits.idleTimeout);
}

// Call this once the server has connected its own reader; connected earlier, afterServerRead would
// run before the server's read and record a stale count.
void RequestSizeGuard::followServerReads() {
    if (m_phase == Phase::detached || m_phase == Phase::draining) return;
    connect(m_socket, &QIODevice::readyRead, this, &RequestSizeGuard::afterServerRead);
}

void RequestSizeGuard::beforeServerRead() {
    if (m_phase == Phase::detached) return;
    noteActivity();
    const qint64 available = m_socket->bytesAvailable();
    if (available > m_seen) {
        // Peeking leaves the bytes for the server. m_seen counts those already examined: with 300
        // seen and 500 available, only the last 200 are fed.
        const QByteArray bytes = m_socket->peek(available);
        feed(QByteArrayView(bytes).sliced(std::min<qint64>(m_seen, bytes.size())));
    }
    m_seen = available;
}

void RequestSizeGuard::afterServerRead() {
    if (m_phase != Phase::detached && m_phase != Phase::draining) m_seen = m_socket->bytesAvailable();
}

void RequestSizeGuard::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        qsizetype used = 0;
        bool complete = false;
        switch (m_phase) {
        case Phase::head:
            used = feedHead(bytes);
            // A refused body may have come along with its head; it was discarded with it.
            if (m_phase == Phase::draining) countDrained(bytes.size() - used);
            break;
        case Phase::body:
        case Phase::chunkData:
        case Phase::chunkDataEnd:
            // Takes no more than the current stretch, leaving the rest for the next phase. For the
            // chunk "hello" m_left falls from 5 to 0, then 2 more bytes are consumed as its CRLF.
            used = qsizetype(std::min<qint64>(m_left, bytes.size()));
            m_left -= used;
            if (m_left == 0) {
                if (m_phase == Phase::chunkData) {
                    m_phase = Phase::chunkDataEnd;
                    m_left = 2;  // the CRLF after the chunk
                } else if (m_phase == Phase::body) {
                    m_phase = Phase::head;
                    // Counted when the last body byte arrives; onIdleTimer compares this with the
                    // answers to see whether a request is still being handled.
                    ++m_requestsReceived;
                } else {
                    m_phase = Phase::chunkSize;
                }
            }
            break;
        case Phase::chunkSize:
            used = feedLine(bytes, &complete);
            if (complete) finishChunkSize(std::exchange(m_buffer, {}));
            break;
        case Phase::trailers:
            used = feedLine(bytes, &complete);
            // A trailer line with content is dropped, and the empty line ends the request. The
            // buffer is taken only when the line is complete, so a partial line survives until
            // more bytes arrive.
            if (complete && std::exchange(m_buffer, {}).isEmpty()) {
                m_phase = Phase::head;
                ++m_requestsReceived;
            }
            break;
        case Phase::detached:
        case Phase::draining: return;
        }
        bytes = bytes.sliced(used);
    }
}

qsizetype RequestSizeGuard::feedHead(QByteArrayView bytes) {
    qsizetype skipped = 0;
    // Empty lines before a request line are allowed and carry nothing.
    if (m_buffer.isEmpty()) {
        while (skipped < bytes.size() && (bytes[skipped] == '\r' || bytes[skipped] == '\n')) ++skipped;
        bytes = bytes.sliced(skipped);
        if (bytes.isEmpty()) return skipped;
    }
    const qsizetype before = m_buffer.size();
    m_buffer.append(bytes);
    // The blank line may be split across reads, so the search backs up three bytes. If 100
    // buffered bytes end in "\r\n\r" and "\n" arrives, it is found at 97 and 97 + 4 - 100 = 1 new
    // byte is used.
    const qsizetype end = m_buffer.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
    if (end < 0 || end > m_limits.maxHeaderBytes) {
        if (m_buffer.size() > m_limits.maxHeaderBytes) {
            m_buffer.clear();
            reject(errorReply(431, QStringLiteral("request header too large")));
        }
        return skipped + bytes.size();
    }
    const QByteArray head = m_buffer.left(end);
    // Emptied before the next phase starts, because chunk lines collect in the same buffer.
    m_buffer.clear();
    startRequest(head);
    return skipped + (end + 4 - before);
}

// Consumes up to and including the newline and leaves the line in m_buffer without its line
// ending; the caller must take it out before the next line.
qsizetype RequestSizeGuard::feedLine(QByteArrayView bytes, bool* complete) {
    const qsizetype newline = bytes.indexOf('\n');
    const qsizetype used = newline < 0 ? bytes.size() : newline + 1;
    m_buffer.append(bytes.first(used));
    *complete = newline >= 0;
    if (*complete) {
        m_buffer.chop(1);
        if (m_buffer.endsWith('\r')) m_buffer.chop(1);
    } else if (m_buffer.size() > kMaxLineBytes) {
        m_buffer.clear();
        reject(badRequest(QStringLiteral("malformed chunked body")));
    }
    return used;
}

void RequestSizeGuard::startRequest(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray path = targetPath(requestLine.value(1));
    // The slash in the prefix keeps a path such as "/v1x" from counting as a JSON route.
    const bool jsonRoute = (path == "/v1" || path.startsWith("/v1/")) && !m_limits.uploadPaths.contains(path);
    m_limit = jsonRoute ? m_limits.maxJsonBodyBytes : m_limits.maxBodyBytes;

    std::optional<qint64> contentLength;
    bool chunked = false;
    bool webSocket = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].first(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") {
            const auto length = parseLength(value);
            // Repeating the same length is accepted, but 10 followed by 20 is refused, since the
            // end of the body would be ambiguous.
            if (!length || (contentLength && *contentLength != *length)) {
                reject(badRequest(QStringLiteral("invalid Content-Length")));
                return;
            }
            contentLength = length;
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().contains("chunked");
        } else if (name == "upgrade") {
            webSocket = value.toLower().contains("websocket");
        }
    }

    // After the upgrade the bytes are no longer HTTP requests, so both parsing and the idle timer
    // stop.
    if (webSocket && method == "GET" && path == m_limits.webSocketPath.toUtf8()) {
        m_phase = Phase::detached;
        m_idleTimer.cancel();
    } else if (chunked) {
        // Chunked framing takes precedence over any Content-Length, and the running total restarts
        // for each request.
        m_bodyBytes = 0;
        m_phase = Phase::chunkSize;
    } else if (contentLength.value_or(0) > m_limit) {
        // Must be set before feed counts the body bytes that came with the head, so the connection
        // can close as soon as the refused body has arrived.
        m_drainLeft = *contentLength;
        reject(payloadTooLarge());
    } else if (contentLength.value_or(0) > 0) {
        m_left = *contentLength;
        m_phase = Phase::body;
    } else {
        m_phase = Phase::head;
        ++m_requestsReceived;
    }
}

void RequestSizeGuard::finishChunkSize(const QByteArray& line) {
    const qsizetype extension = line.indexOf(';');
    bool ok = false;
    const QByteArray digits = (extension < 0 ? line : line.first(extension)).trimmed();
    // Fifteen hex digits stay below 2^60, so the value fits in qint64. "1A;x=y" gives 26, and an
    // empty line fails the conversion.
    const qint64 size = digits.size() <= 15 ? digits.toLongLong(&ok, 16) : -1;
    if (!ok || size < 0) {
        reject(badRequest(QStringLiteral("malformed chunked body")));
        return;
    }
    if (size == 0) {
        m_phase = Phase::trailers;
        return;
    }
    // Adds the announced size before the data arrives: under a limit of 100, chunks of 60 and 50
    // are refused at the second size line.
    m_bodyBytes += size;
    if (m_bodyBytes > m_limit) {
        reject(payloadTooLarge());
        return;
    }
    m_left = size;
    m_phase = Phase::chunkData;
}

void RequestSizeGuard::reject(const HttpReply& reply) {
    m_phase = Phase::draining;
    // Every reader goes, the server's included: it must not act on a request that was refused.
    QObject::disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    connect(m_socket, &QIODevice::readyRead, this, &RequestSizeGuard::drain);
    // An open read transaction would keep skipped bytes in the device's buffer, so it is closed
    // first.
    if (m_socket->isTransactionStarted()) m_socket->commitTransaction();
    m_socket->skip(m_socket->bytesAvailable());
    // The connection stays open for reading after this write, because closing with unread input
    // can reset it and lose the reply.
    m_socket->write(rawResponse(reply));
    QPointer<QTcpSocket> socket = m_socket;
    m_drainTimer = m_scheduler.singleShot(kDrainBound, this, [socket] {
        if (socket) socket->abort();
    });
}

void RequestSizeGuard::drain() {
    if (m_socket->isTransactionStarted()) m_socket->commitTransaction();
    countDrained(m_socket->skip(m_socket->bytesAvailable()));
}

// Call once per answer: while answers lag behind received requests, the idle timer never closes
// the connection. A null socket is ignored.
void RequestSizeGuard::noteAnswered(QObject* socket) {
    if (!socket) return;
    // findChild would match any child: the guard has no meta-object of its own.
    for (QObject* child : socket->children()) {
        if (auto* guard = dynamic_cast<RequestSizeGuard*>(child)) {
            ++guard->m_requestsAnswered;
            return;
        }
    }
}

void RequestSizeGuard::noteActivity() { m_lastActivityMs = m_scheduler.nowMs(); }

void RequestSizeGuard::armIdleTimer(std::chrono::milliseconds delay) {
    m_idleTimer = m_scheduler.singleShot(delay, this, [this] { onIdleTimer(); });
}

// One timer per connection, moved on lazily: traffic only records its time, and the timer, when
// it fires early, waits out the rest of the bound.
void RequestSizeGuard::onIdleTimer() {
    // A refused upload has its own bound; a WebSocket is the realtime hub's.
    if (m_phase == Phase::detached || m_phase == Phase::draining) return;
    const qint64 idleMs = m_scheduler.nowMs() - m_lastActivityMs;
    // A request still being handled keeps its connection, however long the handler takes.
    if (m_requestsAnswered < m_requestsReceived) {
        // Waits a full bound again, as the time at which the handler finishes is unknown.
        armIdleTimer(m_limits.idleTimeout);
        return;
    }
    if (idleMs < m_limits.idleTimeout.count()) {
        // With a bound of 60 s and 45 s of silence, the timer is set for the remaining 15 s.
        armIdleTimer(std::chrono::milliseconds(m_limits.idleTimeout.count() - idleMs));
        return;
    }
    // Unlike abort, this lets data still waiting to be written go out first.
    m_socket->disconnectFromHost();
}

void RequestSizeGuard::countDrained(qint64 bytes) {
    // A negative count means there is no body length to wait for, which leaves closing to the
    // drain timer or the client.
    if (m_drainLeft < 0) return;
    m_drainLeft = std::max<qint64>(0, m_drainLeft - bytes);
    if (m_drainLeft == 0) m_socket->disconnectFromHost();
}

}  // namespace ostrel::service
