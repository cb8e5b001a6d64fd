/*
 * Accepts connections on the loopback address, turns their bytes into HTTP/1.x requests and hands
 * each one to a handler with a responder that can answer once. A connection goes from head to body
 * to answering, then back to head when it is kept alive, or on to streaming, draining or closed.
 * The server judges a head before the body is decoded, and looks up the handler once the body is
 * whole. Responders hold a guarded pointer and a serial, so a late answer finds nothing to write
 * to. Timers bound the waits for the client, not the handler's work.
 */
#include "app/framework/http/loopback_http_server.h"

#include "app/framework/http/loopback_connection.h"

#include <QDebug>
#include <QHostAddress>
#include <QTcpServer>
#include <algorithm>
#include <openssl/crypto.h>

namespace ostrel {

namespace {

// A refused upload may keep its connection this long while the client finishes sending, so that
// it gets to read the refusal instead of a reset; a connection being closed waits no longer for
// its client to take the last bytes.
constexpr std::chrono::seconds kClosingBound{10};

QByteArray httpReasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

/// The refusals' bodies carry only fixed texts of ours, so no escaping is needed.
QByteArray refusalBody(const QByteArray& message) { return "{\"error\":\"" + message + "\"}"; }

// At most 18 digits are taken, which stay below the 19-digit maximum of qint64, so the conversion
// cannot overflow. Signs, spaces and an empty value give nullopt: "0042" is 42, "+42" is refused.
std::optional<qint64> parseContentLength(const QByteArray& value) {
    if (value.isEmpty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return value.toLongLong();
}

bool isLoopbackName(QByteArrayView name) {
    return name == "127.0.0.1" || name == "::1" || name.compare("localhost", Qt::CaseInsensitive) == 0;
}

// The sizes must be compared first because CRYPTO_memcmp reads the same number of bytes from both
// sides. For equal sizes its running time does not depend on where the bytes differ.
bool tokensEqual(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace

// --- LoopbackResponder and LoopbackEventStream --------------------------------------------------------

LoopbackResponder::LoopbackResponder(QPointer<LoopbackConnection> connection, quint64 serial)
    : m_state(std::make_shared<State>()) {
    m_state->connection = std::move(connection);
    m_state->serial = serial;
}

// The order matters: the guarded pointer is tested before it is followed, and it turns null once
// the connection object is deleted. The connection then checks that this serial is still the
// request being answered.
bool LoopbackResponder::isOpen() const {
    return !m_state->answered && m_state->connection && m_state->connection->canAnswer(m_state->serial);
}

bool LoopbackResponder::send(int status, const QByteArray& contentType, const QByteArray& body, const Headers& headers) {
    if (!isOpen()) return false;
    // Set before anything is written, so a second send or a startEventStream on the same state is
    // turned away by isOpen().
    m_state->answered = true;
    m_state->connection->writeResponse(m_state->serial, status, contentType, body, headers);
    return true;
}

LoopbackEventStream LoopbackResponder::startEventStream(const Headers& headers) {
    if (!isOpen()) return LoopbackEventStream();
    m_state->answered = true;
    // The responder is used up even when the stream cannot begin; the caller then gets a stream
    // without a connection, whose isOpen() is false.
    if (!m_state->connection->beginEventStream(m_state->serial, headers)) return LoopbackEventStream();
    return LoopbackEventStream(m_state->connection);
}

bool LoopbackEventStream::isOpen() const { return m_connection && m_connection->isStreaming(); }

bool LoopbackEventStream::send(const QByteArray& data, const QByteArray& event) {
    if (!isOpen()) return false;
    QByteArray bytes;
    if (!event.isEmpty()) bytes += "event: " + event + '\n';
    // Event-stream framing is line based, so each line of the data needs its own field, and the
    // empty line after them ends the event. Data "a\nb" with event "tick" becomes "event:
    // tick\ndata: a\ndata: b\n\n". Empty data still yields one "data: " line.
    for (const QByteArray& line : data.split('\n')) bytes += "data: " + line + '\n';
    bytes += '\n';
    return m_connection->writeEvent(bytes);
}

void LoopbackEventStream::close() {
    if (m_connection) m_connection->closeStream();
}

// A stream that is already over runs the callback at once, inside this call, so a caller that
// registers late is still told. Otherwise it runs when the stream ends, from whichever side.
void LoopbackEventStream::onClosed(std::function<void()> callback) {
    if (!isOpen()) {
        callback();
        return;
    }
    m_connection->onStreamClosed(std::move(callback));
}

// --- LoopbackConnection ---------------------------------------------------------------------------

LoopbackConnection::LoopbackConnection(QTcpSocket* socket, LoopbackHttpServer& server, Scheduler& scheduler)
    : QObject(&server), m_socket(socket), m_server(server), m_scheduler(scheduler) {
    // Ownership runs from server to connection to socket, so deleting the connection deletes its
    // socket too.
    m_socket->setParent(this);
    // While a request waits for its answer nothing more is read: what the client sends meanwhile
    // waits in the kernel instead of growing a buffer here.
    m_socket->setReadBufferSize(server.m_options.maxHeaderBytes + server.m_options.maxBodyBytes);
    connect(m_socket, &QIODevice::readyRead, this, &LoopbackConnection::readMore);
    connect(m_socket, &QAbstractSocket::disconnected, this, &LoopbackConnection::onDisconnected);
    // The idle limit runs from the moment of acceptance, so a client that connects and says
    // nothing is closed as well.
    startWait(Wait::idle);
}

// One timer serves all three limits, and m_wait records which of them is running so that
// onWaitOver can tell them apart.
void LoopbackConnection::startWait(Wait wait) {
    m_wait = wait;
    const LoopbackHttpServer::Options& options = m_server.m_options;
    switch (wait) {
    case Wait::none: m_waitTimer.cancel(); return;
    case Wait::idle:
        // Only the idle wait sets this mark. With idle begun at 1000 and the first bytes at 1500,
        // it stays 1000 through head and body, so sending slowly does not make a connection look
        // fresh to makeRoom.
        m_waitingSinceMs = m_scheduler.nowMs();
        m_waitTimer = m_scheduler.singleShot(options.idleLimit, this, [this] { onWaitOver(); });
        return;
    case Wait::head: m_waitTimer = m_scheduler.singleShot(options.headDeadline, this, [this] { onWaitOver(); }); return;
    case Wait::body: m_waitTimer = m_scheduler.singleShot(options.bodyDeadline, this, [this] { onWaitOver(); }); return;
    }
}

void LoopbackConnection::onWaitOver() {
    if (m_wait == Wait::idle) {
        // Nothing of a request has come: there is no one to tell why. The close is bounded too,
        // for a client that never read its last answer.
        m_phase = Phase::closed;
        // The guarded pointer lets the timer's callback find out that the socket has gone in the
        // meantime.
        QPointer<QTcpSocket> socket = m_socket;
        m_drainTimer = m_scheduler.singleShot(kClosingBound, this, [socket] {
            if (socket) socket->abort();
        });
        m_socket->disconnectFromHost();
        return;
    }
    // The rest of the request is not waited for: a negative bodyLeft makes refuse() close as soon
    // as the 408 has been written out.
    refuse(408, "request not received in time", -1);
}

bool LoopbackConnection::canAnswer(quint64 serial) const {
    return m_phase == Phase::answering && serial == m_serial && m_socket->state() == QAbstractSocket::ConnectedState;
}

void LoopbackConnection::readMore() {
    switch (m_phase) {
    case Phase::head:
    case Phase::body:
        // Head and body share one buffer, as a single read may hold the end of one request and the
        // start of the next. The parser cuts off what it has used.
        m_buffer += m_socket->readAll();
        parse();
        return;
    case Phase::draining: {
        const qint64 skipped = m_socket->skip(m_socket->bytesAvailable());
        // Counts down to the end of the refused body: with 700 bytes left, reads of 400 and 300
        // reach zero and close the connection. kBodyLeftUnknown is too large to run out in
        // practice, so there the client's own close or the drain timer ends it.
        if (m_drainLeft > 0) {
            m_drainLeft -= skipped;
            if (m_drainLeft <= 0) m_socket->disconnectFromHost();
        }
        return;
    }
    case Phase::streaming:
    case Phase::closed: m_socket->skip(m_socket->bytesAvailable()); return;
    // The bytes stay in the socket until the answer is written; writeResponse then calls readMore
    // again to fetch them.
    case Phase::answering: return;
    }
}

void LoopbackConnection::parse() {
    const qint64 maxHead = m_server.m_options.maxHeaderBytes;
    // One pass may serve several requests. A handler that answers before it returns puts the phase
    // back to head, and the loop goes on with what is buffered. If the answer is still due, or the
    // connection is streaming or closed, the loop ends.
    while (m_phase == Phase::head || m_phase == Phase::body) {
        if (m_phase == Phase::head) {
            // Empty lines before a request line carry nothing.
            qsizetype skip = 0;
            while (skip < m_buffer.size() && (m_buffer[skip] == '\r' || m_buffer[skip] == '\n')) ++skip;
            m_buffer.remove(0, skip);
            if (m_buffer.isEmpty()) return;
            // Started by the first byte of a request and not renewed by later reads, so a head
            // sent in small pieces still has to be complete within one deadline.
            if (m_wait != Wait::head) startWait(Wait::head);
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            // Without an end marker the whole buffer counts as head so far; with one, only the
            // part before it does. This stops an endless head early and also catches an oversized
            // one that arrived in a single read.
            if (end < 0 ? m_buffer.size() > maxHead : end > maxHead) {
                refuse(431, "request header too large", -1);
                return;
            }
            if (end < 0 || !takeHead(end)) return;
        } else if (m_chunked) {
            if (!takeChunks()) return;
            finishRequest();
        } else {
            // A request without a body has length 0 and passes here at once, so it needs no path
            // of its own. Bytes beyond the length stay buffered as the next request.
            if (m_buffer.size() < m_bodyLength) return;
            m_request.body = m_buffer.left(m_bodyLength);
            m_buffer.remove(0, m_bodyLength);
            finishRequest();
        }
    }
}

bool LoopbackConnection::takeHead(qsizetype end) {
    // Splitting at '\n' leaves a '\r' on the lines, which the trimming below removes. The extra 4
    // bytes taken from the buffer are the "\r\n\r\n" that ended the head.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    m_request = LoopbackRequest();
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")) {
        refuse(400, "malformed request line", -1);
        return false;
    }
    m_request.method = requestLine[0];
    const QByteArray& target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // The path is stored without its query because dispatch compares it with the routes as a
    // whole: "/a?b=1" gives path "/a" and query "b=1".
    m_request.path = question < 0 ? target : target.left(question);
    if (question >= 0) m_request.query = target.mid(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        // Names are stored in lower case, so the lookups here and in refuseHead must use
        // lower-case names. Lines without a colon, or with nothing before it, were skipped.
        m_request.headers.insert(lines[i].first(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    const QByteArray connection = m_request.header("connection").toLower();
    // HTTP/1.1 keeps the connection unless told to close it; other HTTP/1.x versions close it
    // unless asked to keep it.
    m_keepAlive = requestLine[2] == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");

    qint64 length = 0;
    m_chunked = false;
    if (m_request.headers.contains("transfer-encoding")) {
        if (!m_server.m_options.acceptChunked) {
            refuse(411, "a body needs a Content-Length", -1);
            return false;
        }
        // Both framings at once is how requests are smuggled past a proxy: never guess.
        if (m_request.header("transfer-encoding").toLower() != "chunked" || m_request.headers.contains("content-length")) {
            refuse(400, "unsupported transfer encoding", -1);
            return false;
        }
        m_chunked = true;
        m_chunkLeft = -1;
    } else if (m_request.headers.contains("content-length")) {
        const auto parsed = parseContentLength(m_request.header("content-length"));
        if (!parsed) {
            refuse(400, "invalid Content-Length", -1);
            return false;
        }
        length = *parsed;
    }
    if (const auto refusal = m_server.refuseHead(m_request, m_chunked ? std::nullopt : std::optional(length))) {
        // What is already buffered counts as received: with a length of 1000 and 300 bytes in the
        // buffer, 700 are left to drain. If the whole body is here the result is zero or less and
        // the connection closes at once.
        refuse(*refusal, m_chunked ? kBodyLeftUnknown : length - m_buffer.size());
        return false;
    }
    m_bodyLength = length;
    m_phase = Phase::body;
    startWait(Wait::body);
    // Clients that ask first send the body only once told to go on (or after a delay of their own).
    if ((length > 0 || m_chunked) && m_request.header("expect").toLower() == "100-continue")
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    return true;
}

// Resumable: m_chunkLeft and the body so far keep the position between calls, and every piece
// decoded is cut from the buffer. False covers both "more is needed" and "refused"; the phase
// tells the two apart.
bool LoopbackConnection::takeChunks() {
    // A size line is a few hex digits and perhaps an extension; trailers are rare and small.
    constexpr qsizetype maxChunkLine = 1024;
    const qint64 maxBody = m_server.m_options.maxBodyBytes;
    while (true) {
        if (m_chunkLeft == -2) {
            // With no trailer fields the final empty line follows the zero chunk directly.
            // Otherwise the fields are skipped up to the empty line that ends them, and are not
            // added to the request's headers.
            if (m_buffer.startsWith("\r\n")) {
                m_buffer.remove(0, 2);
                return true;
            }
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0 ? m_buffer.size() > m_server.m_options.maxHeaderBytes : end > m_server.m_options.maxHeaderBytes) {
                refuse(431, "request trailer too large", kBodyLeftUnknown);
                return false;
            }
            if (end < 0) return false;
            m_buffer.remove(0, end + 4);
            return true;
        }
        if (m_chunkLeft == -1) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0 ? m_buffer.size() > maxChunkLine : end > maxChunkLine) {
                refuse(400, "malformed chunk", kBodyLeftUnknown);
                return false;
            }
            if (end < 0) return false;
            QByteArray sizeText = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            // Extensions after the size are ignored: "1a;x=y" is read as hexadecimal 1a, which is
            // 26 bytes.
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0) sizeText.truncate(semicolon);
            sizeText = sizeText.trimmed();
            // Fifteen hexadecimal digits stay below 2^60, so the size fits in a qint64.
            bool ok = !sizeText.isEmpty() && sizeText.size() <= 15;
            const qint64 size = ok ? sizeText.toLongLong(&ok, 16) : 0;
            if (!ok || size < 0) {
                refuse(400, "malformed chunk", kBodyLeftUnknown);
                return false;
            }
            // Judged from the size line, so a chunk that would not fit is never buffered.
            if (m_request.body.size() + size > maxBody) {
                refuse(413, "request body too large", kBodyLeftUnknown);
                return false;
            }
            m_chunkLeft = size == 0 ? -2 : size;
            continue;
        }
        // A chunk may come in pieces: of 10 bytes with 6 buffered, 6 are taken and 4 remain for
        // the next call.
        const qint64 take = std::min<qint64>(m_chunkLeft, m_buffer.size());
        m_request.body += m_buffer.left(take);
        m_buffer.remove(0, take);
        m_chunkLeft -= take;
        // When the data is complete but its closing "\r\n" is not, m_chunkLeft rests at 0. The
        // next call then takes nothing and comes back to this check.
        if (m_chunkLeft > 0 || m_buffer.size() < 2) return false;
        if (!m_buffer.startsWith("\r\n")) {
            refuse(400, "malformed chunk", kBodyLeftUnknown);
            return false;
        }
        m_buffer.remove(0, 2);
        m_chunkLeft = -1;
    }
}

void LoopbackConnection::finishRequest() {
    // Must precede dispatch, because canAnswer accepts an answer only in this phase and a handler
    // may answer before it returns.
    m_phase = Phase::answering;
    // However long the answer takes is the handler's to bound.
    startWait(Wait::none);
    ++m_serial;
    m_server.dispatch(m_request, LoopbackResponder(QPointer<LoopbackConnection>(this), m_serial));
}

void LoopbackConnection::writeResponse(quint64 serial, int status, const QByteArray& contentType, const QByteArray& body,
                                   const LoopbackResponder::Headers& headers) {
    if (!canAnswer(serial)) return;
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(status) + ' ' + httpReasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty()) raw += "Content-Type: " + contentType + "\r\n";
    // The length is sent even for an empty body: on a connection that stays open it is how the
    // client finds the end of the answer.
    raw += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
    if (!m_keepAlive) raw += "Connection: close\r\n";
    raw += "\r\n" + body;
    m_socket->write(raw);
    m_request = LoopbackRequest();
    if (!m_keepAlive) {
        // Closing the phase first keeps the parse loop from taking up another request, while
        // disconnectFromHost still sends the pending bytes before it closes.
        m_phase = Phase::closed;
        m_socket->disconnectFromHost();
        return;
    }
    m_phase = Phase::head;
    startWait(Wait::idle);
    // The next request, if one is waiting, on a later turn: never inside the handler that answered.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this queued call runs, the parse loop may already have taken the next
            // request or the connection may have ended.
            if (m_phase != Phase::head) return;
            parse();
            // The socket does not signal again for bytes that arrived while the request was being
            // answered, so without this read a waiting request could sit there until the client
            // sent more.
            if (m_phase == Phase::head) readMore();
        },
        Qt::QueuedConnection);
}

bool LoopbackConnection::beginEventStream(quint64 serial, const LoopbackResponder::Headers& headers) {
    if (!canAnswer(serial)) return false;
    startWait(Wait::none);
    // No length: the stream's body ends with the connection.
    QByteArray raw = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
    raw += "Connection: close\r\n\r\n";
    m_socket->write(raw);
    // From here on the stream object, not the responder, writes to the connection, and whatever
    // the client sends is thrown away by readMore.
    m_phase = Phase::streaming;
    m_request = LoopbackRequest();
    return true;
}

bool LoopbackConnection::writeEvent(const QByteArray& bytes) {
    if (m_phase != Phase::streaming || m_socket->state() != QAbstractSocket::ConnectedState) return false;
    // True means the socket took all the bytes into its own buffer, not that the client has
    // received them.
    return m_socket->write(bytes) == bytes.size();
}

void LoopbackConnection::closeStream() {
    if (m_phase != Phase::streaming) return;
    // The phase changes before the callbacks run, so they see the stream as closed, and the later
    // disconnect does not call them again.
    m_phase = Phase::closed;
    endStream();
    m_socket->disconnectFromHost();
}

void LoopbackConnection::onStreamClosed(std::function<void()> callback) { m_streamClosed.push_back(std::move(callback)); }

void LoopbackConnection::endStream() {
    // The list is emptied before the first call, so each callback runs once, and one that ends up
    // registering another does not disturb the loop.
    for (auto& callback : std::exchange(m_streamClosed, {})) callback();
}

void LoopbackConnection::refuse(int status, const QByteArray& message, qint64 bodyLeft) {
    refuse(LoopbackRefusal{status, refusalBody(message), {}}, bodyLeft);
}

void LoopbackConnection::refuse(const LoopbackRefusal& refusal, qint64 bodyLeft) {
    m_phase = Phase::draining;
    m_buffer.clear();
    // The head or body deadline no longer applies; the drain timer below takes over as the bound.
    startWait(Wait::none);
    LoopbackResponder::Headers headers = refusal.headers;
    const bool challenged = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
        return header.first.toLower() == "www-authenticate";
    });
    // A 401 answer has to name an authentication scheme, so Bearer is added unless the refusal
    // brought its own challenge.
    if (refusal.status == 401 && !challenged) headers.push_back({"WWW-Authenticate", "Bearer"});
    QByteArray raw = "HTTP/1.1 " + QByteArray::number(refusal.status) + ' ' + httpReasonPhrase(refusal.status) + "\r\n";
    if (!refusal.body.isEmpty()) raw += "Content-Type: application/json\r\n";
    raw += "Content-Length: " + QByteArray::number(refusal.body.size()) + "\r\n";
    for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
    raw += "Connection: close\r\n\r\n" + refusal.body;
    m_socket->write(raw);
    m_drainLeft = bodyLeft;
    // Also bounds a close that waits for a client that reads nothing to take the refusal.
    QPointer<QTcpSocket> socket = m_socket;
    m_drainTimer = m_scheduler.singleShot(kClosingBound, this, [socket] {
        if (socket) socket->abort();
    });
    // With nothing left to drain the connection closes after the refusal is sent. Otherwise
    // readMore closes it once the counted bytes have come.
    if (bodyLeft <= 0) m_socket->disconnectFromHost();
}

void LoopbackConnection::abort() {
    const bool wasStreaming = m_phase == Phase::streaming;
    // Aborting a connected socket signals the disconnect during the call, so onDisconnected runs
    // inside this method. As the phase is already closed, it does not end the stream twice.
    m_phase = Phase::closed;
    m_drainTimer.cancel();
    startWait(Wait::none);
    if (wasStreaming) endStream();
    m_socket->abort();
    // Deletion is deferred because a handler or the parse loop of this very connection may be
    // further up the call stack. Until then isOpen() is false, so connections() no longer lists
    // it.
    deleteLater();
}

// Also reached when the client leaves halfway through a request or before its answer; the closed
// phase then makes canAnswer refuse whatever the handler sends later.
void LoopbackConnection::onDisconnected() {
    const bool wasStreaming = m_phase == Phase::streaming;
    m_phase = Phase::closed;
    m_drainTimer.cancel();
    startWait(Wait::none);
    if (wasStreaming) endStream();
    deleteLater();
}

// --- LoopbackHttpServer -----------------------------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(Options options, Scheduler& scheduler, QObject* parent)
    : QObject(parent), m_options(options), m_scheduler(scheduler), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::onNewConnection);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

bool LoopbackHttpServer::listen(QString* error) {
    // Port 0 lets the system pick a free port, which port() reports afterwards.
    if (m_server->listen(QHostAddress::LocalHost, m_options.port)) return true;
    if (error) *error = m_server->errorString();
    return false;
}

// Stops accepting only; connections already taken carry on until they end or abortConnections is
// called.
void LoopbackHttpServer::close() { m_server->close(); }

void LoopbackHttpServer::abortConnections() {
    for (LoopbackConnection* connection : connections()) connection->abort();
}

QList<LoopbackConnection*> LoopbackHttpServer::connections() const {
    QList<LoopbackConnection*> open;
    for (QObject* child : children()) {
        // The server's children include the QTcpServer, and connections that are closed but not
        // yet deleted; neither may count towards the limit.
        if (auto* connection = dynamic_cast<LoopbackConnection*>(child); connection && connection->isOpen())
            open.push_back(connection);
    }
    return open;
}

int LoopbackHttpServer::openConnections() const { return int(connections().size()); }

// Only connections waiting for their client are given up. With a limit of 3, two waiting since 500
// and 900 and one being answered, the one from 500 is aborted. False means all of them are being
// answered or streaming.
bool LoopbackHttpServer::makeRoom() {
    const QList<LoopbackConnection*> open = connections();
    if (open.size() < m_options.maxConnections) return true;
    LoopbackConnection* longest = nullptr;
    for (LoopbackConnection* connection : open) {
        if (connection->isWaitingForClient() &&
            (!longest || connection->waitingSinceMs() < longest->waitingSinceMs()))
            longest = connection;
    }
    if (!m_capReported) {
        m_capReported = true;
        qWarning().noquote() << "[loopback] port" << port() << "holds" << open.size()
                             << "connections; the longest waiting ones now make room for new ones";
    }
    if (!longest) return false;
    longest->abort();
    return true;
}
bool LoopbackHttpServer::isListening() const { return m_server->isListening(); }
quint16 LoopbackHttpServer::port() const { return m_server->serverPort(); }

void LoopbackHttpServer::addToken(const QByteArray& token) {
    // Empty tokens are dropped, so a header of "Bearer " with nothing after it matches no held
    // token.
    if (!token.isEmpty() && !m_tokens.contains(token)) m_tokens.push_back(token);
}

void LoopbackHttpServer::removeToken(const QByteArray& token) { m_tokens.removeAll(token); }

std::optional<QByteArray> LoopbackHttpServer::heldToken(const LoopbackRequest& request) const {
    const QByteArray authorization = request.header("authorization");
    if (authorization.size() < 7 || authorization.first(7).toLower() != "bearer ") return std::nullopt;
    const QByteArray token = authorization.mid(7).trimmed();
    // Every held token is compared, so the time taken does not tell which one nearly matched.
    bool held = false;
    // The comparison stands to the left of ||, since on the right it would be skipped after the
    // first match.
    for (const QByteArray& candidate : m_tokens) held = tokensEqual(candidate, token) || held;
    return held ? std::optional(token) : std::nullopt;
}

void LoopbackHttpServer::route(const QByteArray& method, const QByteArray& path, Handler handler) {
    // Registering the same method and path again replaces the earlier handler.
    m_routes[path][method] = std::move(handler);
}

bool LoopbackHttpServer::isLoopbackHost(QByteArrayView host) {
    if (host.isEmpty()) return false;
    QByteArrayView name = host;
    QByteArrayView port;
    bool hasPort = false;
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0) return false;
        // For "[::1]:80" the closing bracket is at index 4, so the three characters "::1" are the
        // name and ":80" remains to be checked as the port.
        name = host.sliced(1, close - 1);
        const QByteArrayView rest = host.sliced(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':')) return false;
            port = rest.sliced(1);
            hasPort = true;
        }
    } else if (const qsizetype colon = host.indexOf(':'); colon >= 0) {
        if (host.lastIndexOf(':') != colon) return false;  // an IPv6 address needs its brackets
        name = host.first(colon);
        port = host.sliced(colon + 1);
        hasPort = true;
    }
    // A colon must be followed by one to five digits, so "localhost:" and "localhost:80x" are
    // refused although their name would pass.
    if (hasPort && (port.isEmpty() || port.size() > 5 ||
                    !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return false;
    return isLoopbackName(name);
}

bool LoopbackHttpServer::isLoopbackOrigin(QByteArrayView origin) {
    for (const QByteArrayView scheme : {QByteArrayView("http://"), QByteArrayView("https://")}) {
        if (origin.startsWith(scheme)) return isLoopbackHost(origin.sliced(scheme.size()));
    }
    return false;
}

void LoopbackHttpServer::onNewConnection() {
    // One signal may stand for several pending connections, so they are taken until none is left.
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (!makeRoom()) {
            // This socket gets no LoopbackConnection to look after it, so it deletes itself once
            // the 503 is out and the link is down.
            connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
            socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            continue;
        }
        auto* connection = new LoopbackConnection(socket, *this, m_scheduler);
        // Bytes may have arrived before the connection was watching.
        if (socket->bytesAvailable() > 0) connection->readMore();
    }
}

std::optional<LoopbackRefusal> LoopbackHttpServer::refuseHead(const LoopbackRequest& head,
                                                             std::optional<qint64> contentLength) const {
    const auto refusal = [](int status, const QByteArray& message) {
        return std::optional(LoopbackRefusal{status, refusalBody(message), {}});
    };
    // A chunked body has no length to judge yet; takeChunks applies the same cap as the chunks
    // arrive.
    const bool overCap = contentLength && *contentLength > m_options.maxBodyBytes;
    if (m_options.headCheck) {
        // A configured headCheck replaces the host, origin and token checks altogether. Only the
        // size cap still applies when it has no objection.
        if (auto own = m_options.headCheck(head, contentLength)) return own;
        return overCap ? refusal(413, "request body too large") : std::nullopt;
    }
    // A browser page that resolves its own name to 127.0.0.1 still sends its own Host and Origin.
    if (head.headers.contains("host") && !isLoopbackHost(head.header("host"))) return refusal(403, "foreign host");
    if (head.headers.contains("origin") && !isLoopbackOrigin(head.header("origin"))) return refusal(403, "foreign origin");
    if (m_options.requireBearer && !heldToken(head)) return refusal(401, "unauthorized");
    if (overCap) return refusal(413, "request body too large");
    return std::nullopt;
}

void LoopbackHttpServer::dispatch(const LoopbackRequest& request, LoopbackResponder responder) {
    const auto routes = m_routes.constFind(request.path);
    const bool routed = routes != m_routes.constEnd() && routes->contains(request.method);
    // The fallback also receives known paths with an unregistered method, so the 404 and 405 below
    // are reached only when there is none.
    if (!routed && m_fallback) {
        const Handler run = m_fallback;
        run(request, std::move(responder));
        return;
    }
    if (routes == m_routes.constEnd()) {
        responder.sendJson(404, refusalBody("not found"));
        return;
    }
    const auto handler = routes->constFind(request.method);
    if (handler == routes->constEnd()) {
        responder.sendJson(405, refusalBody("method not allowed"));
        return;
    }
    // A copy: the handler may change the routes while it runs.
    const Handler run = *handler;
    run(request, std::move(responder));
}

}  // namespace ostrel
