#pragma once

// The one HTTP/1.1 server that the loopback services (the harness tool relay, the machine channel
// and the tool server of each agent connection) share. It listens on 127.0.0.1 only and refuses,
// before any handler sees a request: a Host or Origin that is not a loopback name (403), a missing
// or unknown bearer token (401), and a body over the cap, judged from the head before a byte of
// the body is buffered (413). A service with checks of its own, in an order of its own, puts them
// in place of these. Handlers answer at once or later through an LoopbackResponder, which drops
// the answer when its client went away meanwhile, or keep the response open as an event stream.
// No client can hold the server by stalling: a connection that sends no request, or a request
// that does not arrive whole, in time is closed, and past the cap on connections held at once
// the one that has waited longest for its request makes room for a new one.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace ostrel {

class Scheduler;

/// One request, copied off its connection: it stays valid however long the answer takes.
struct LoopbackRequest {
    QByteArray method;
    QByteArray path;   ///< without the query
    QByteArray query;  ///< after "?", without it
    /// Header names in lower case; a repeated header keeps its last value.
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;

    QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

class LoopbackConnection;
class LoopbackEventStream;

/// The answer to one request, given now or later. Copies share one answer: the first send wins
/// and later ones are ignored.
class LoopbackResponder {
public:
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    /// Whether an answer can still be sent: none was sent and the client is still connected.
    bool isOpen() const;
    /// Sends a whole response. False when it was dropped (client gone, or already answered).
    bool send(int status, const QByteArray& contentType, const QByteArray& body, const Headers& headers = {});
    bool sendJson(int status, const QByteArray& json) { return send(status, "application/json", json); }
    /// Starts an event stream ("text/event-stream") in place of a whole response; an empty
    /// stream when the client is gone.
    LoopbackEventStream startEventStream(const Headers& headers = {});

private:
    friend class LoopbackConnection;
    explicit LoopbackResponder(QPointer<LoopbackConnection> connection, quint64 serial);
    struct State {
        QPointer<LoopbackConnection> connection;
        quint64 serial = 0;
        bool answered = false;
    };
    std::shared_ptr<State> m_state;
};

/// A response kept open for events. It ends when close() is called or the client disconnects;
/// writes after either are dropped.
class LoopbackEventStream {
public:
    LoopbackEventStream() = default;
    bool isOpen() const;
    /// Writes one event: an optional "event:" line, the data split into "data:" lines, an empty
    /// line. False when the stream has ended.
    bool send(const QByteArray& data, const QByteArray& event = {});
    /// Ends the stream and the connection.
    void close();
    /// Runs once when the stream ends, whichever side ended it (at once when it already has).
    void onClosed(std::function<void()> callback);

private:
    friend class LoopbackResponder;
    explicit LoopbackEventStream(QPointer<LoopbackConnection> connection) : m_connection(std::move(connection)) {}
    QPointer<LoopbackConnection> m_connection;
};

/// The answer to a request refused from its head, before any of its body is read.
struct LoopbackRefusal {
    int status = 400;
    /// Sent as JSON when not empty.
    QByteArray body;
    LoopbackResponder::Headers headers;
};

class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<void(const LoopbackRequest&, LoopbackResponder)>;
    /// Judges a request head; `contentLength` is none for a chunked body.
    using HeadCheck =
        std::function<std::optional<LoopbackRefusal>(const LoopbackRequest& head, std::optional<qint64> contentLength)>;

    struct Options {
        /// 0 picks a free port.
        quint16 port = 0;
        qint64 maxBodyBytes = 1024 * 1024;
        qint64 maxHeaderBytes = 32 * 1024;
        /// Whether every request must carry "Authorization: Bearer <token>" with a token that
        /// the server holds.
        bool requireBearer = true;
        /// Takes the place of the Host, Origin, bearer and body-size checks; the caps on the
        /// body and the header still hold.
        HeadCheck headCheck;
        /// Whether a chunked body is read, decoded as it arrives and refused once it outgrows the
        /// cap, rather than refused with 411.
        bool acceptChunked = false;
        /// How long a connection may stay open without starting a request: after it was accepted
        /// and between the requests of a kept-alive connection. Then it is closed.
        std::chrono::milliseconds idleLimit{std::chrono::seconds(30)};
        /// From the first byte of a request to the end of its head; then 408 and the close.
        std::chrono::milliseconds headDeadline{std::chrono::seconds(10)};
        /// From the end of a request's head to the end of its body; then 408 and the close.
        std::chrono::milliseconds bodyDeadline{std::chrono::seconds(60)};
        /// Connections held at once. A new one past the cap closes the connection that has waited
        /// longest for its request; when every held one is busy with an answer or a stream, the
        /// new one is answered 503 and closed.
        int maxConnections = 128;
    };

    /// `scheduler` bounds how long a refused upload may keep its connection; it must outlive
    /// the server.
    LoopbackHttpServer(Options options, Scheduler& scheduler, QObject* parent = nullptr);
    ~LoopbackHttpServer() override;

    /// Starts listening on 127.0.0.1. False (with `error` set) when the port cannot be bound.
    bool listen(QString* error = nullptr);
    void close();
    /// Ends every open connection at once; answers still to come are dropped.
    void abortConnections();
    bool isListening() const;
    quint16 port() const;
    /// Connections open now, closed ones not yet released excluded.
    int openConnections() const;

    /// Tokens that pass the bearer check; compared in constant time.
    void addToken(const QByteArray& token);
    void removeToken(const QByteArray& token);
    /// The token a request carried, when the server holds it.
    std::optional<QByteArray> heldToken(const LoopbackRequest& request) const;

    /// Routes `method` on the exact `path`. A path without routes answers 404, a routed path
    /// asked with another method 405.
    void route(const QByteArray& method, const QByteArray& path, Handler handler);
    /// Takes every request that no route matches, in place of the 404 and 405 answers; for a
    /// service that reads its paths itself.
    void routeFallback(Handler handler) { m_fallback = std::move(handler); }

    /// Whether `host` (a Host value, with or without a port) names this computer's loopback.
    static bool isLoopbackHost(QByteArrayView host);
    /// Whether `origin` is "http(s)://" + a loopback host, optionally with a port.
    static bool isLoopbackOrigin(QByteArrayView origin);

private:
    friend class LoopbackConnection;
    void onNewConnection();
    /// Makes room for one more connection under the cap; false when every held one is busy.
    bool makeRoom();
    QList<LoopbackConnection*> connections() const;
    /// Checks and routes a whole request; refusals are answered here.
    void dispatch(const LoopbackRequest& request, LoopbackResponder responder);
    /// The refusal a request head earns, if any; `contentLength` is none for a chunked body.
    std::optional<LoopbackRefusal> refuseHead(const LoopbackRequest& head, std::optional<qint64> contentLength) const;

    Options m_options;
    Scheduler& m_scheduler;
    QTcpServer* m_server;
    QList<QByteArray> m_tokens;
    QHash<QByteArray, QHash<QByteArray, Handler>> m_routes;
    Handler m_fallback;
    bool m_capReported = false;
};

}  // namespace ostrel
