/*
 * Both the server and the proxy work the same way: a socket's readyRead handler adds the new bytes
 * to that connection's buffer, and takeCannedRequest cuts complete requests off its front. The
 * server hands each request to its handler and writes the reply; the proxy writes it to an
 * upstream socket and copies the answer back. Nothing here waits, so the thread that made the
 * object must run its event loop for anything to be answered. Listening starts in the
 * constructors, so the port is known as soon as the object exists.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for replies the stand-in service never gives: malformed
// bodies, silence, redirect chains, large pages, and (with a certificate) TLS. Requests are
// recorded; each is answered by the handler, or never when it returns nothing. Beside it, a
// forward proxy that passes requests on to such servers and records what it passed.
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel::test {

// The target is kept as the request line gave it: a path with its query at a server, an absolute
// URL or "host:port" at a proxy.
struct CannedRequest {
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // The first header of that name wins; an absent header and an empty one both give an empty
    // array.
    QByteArray header(QByteArrayView name) const {
        for (const auto& [key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
        return {};
    }
};

struct CannedReply {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    /// Sent as Content-Length instead of the body's size: a larger one leaves the answer open.
    std::optional<qint64> declaredLength;
    /// Called with the connection once the reply is written (to send more of the body later).
    std::function<void(QTcpSocket&)> afterWrite;
};

class CannedHttpServer {
public:
    using Handler = std::function<std::optional<CannedReply>(const CannedRequest&)>;

    /// Plain HTTP; with `certificate` and `key`, HTTPS.
    explicit CannedHttpServer(Handler handler, std::optional<std::pair<QSslCertificate, QSslKey>> tls = std::nullopt);
    ~CannedHttpServer();

    quint16 port() const { return m_server->serverPort(); }
    QString origin() const;
    const QList<CannedRequest>& requests() const { return m_requests; }

private:
    void accept(QTcpSocket* socket);
    void read(QTcpSocket* socket);

    Handler m_handler;
    bool m_tls = false;
    // Held by the base type because the constructor picks QSslServer or QTcpServer.
    std::unique_ptr<QTcpServer> m_server;
    QList<CannedRequest> m_requests;
    // Bytes received but not yet cut into requests, per connection.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    // The server's sockets delete themselves after disconnecting, so these pointers turn null on
    // their own.
    QList<QPointer<QTcpSocket>> m_sockets;
};

/// A self-signed certificate for 127.0.0.1 with its key, made fresh for a test.
std::pair<QSslCertificate, QSslKey> makeLoopbackCertificate();

// Definitions stay in this header: test folders of other areas use the server too.


inline CannedHttpServer::CannedHttpServer(Handler handler, std::optional<std::pair<QSslCertificate, QSslKey>> tls)
    : m_handler(std::move(handler)), m_tls(tls.has_value()) {
    if (tls) {
        auto server = std::make_unique<QSslServer>();
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificate(tls->first);
        config.setPrivateKey(tls->second);
        server->setSslConfiguration(config);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Takes whatever is queued, so one signal may stand for several connections and a call that
    // finds the queue empty does nothing.
    const auto drain = [this] {
        while (m_server->hasPendingConnections()) accept(m_server->nextPendingConnection());
    };
    QObject::connect(m_server.get(), &QTcpServer::newConnection, m_server.get(), drain);
    // With TLS a connection is queued only after its handshake, later than newConnection, so this
    // second signal is needed to pick it up.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), drain);
    // Port 0 lets the system choose a free one, so servers in parallel tests don't collide.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
}

inline CannedHttpServer::~CannedHttpServer() {
    // abort closes at once without waiting for unsent data; the check skips sockets that are
    // already deleted.
    for (const auto& socket : m_sockets)
        if (socket) socket->abort();
}

inline QString CannedHttpServer::origin() const {
    // There is no trailing slash, so callers append a path that starts with one.
    return QStringLiteral("%1://127.0.0.1:%2").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

inline void CannedHttpServer::accept(QTcpSocket* socket) {
    m_sockets.append(socket);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
    // Without this a later socket at the same address would inherit leftover bytes. The server is
    // the context object, so the link ends with it and its child sockets don't reach for m_buffers
    // while it is being destroyed.
    QObject::connect(socket, &QObject::destroyed, m_server.get(), [this, socket] { m_buffers.remove(socket); });
    // Deletion is deferred because the signal comes from inside the socket's own code.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Bytes that came in before readyRead was connected raise no new signal, so they are read
    // here.
    if (socket->bytesAvailable() > 0) read(socket);
}

/// Takes one complete request off the front of `buffer`; none while it is still incomplete.
inline std::optional<CannedRequest> takeCannedRequest(QByteArray& buffer) {
    // The blank line ends the head; until it arrives the buffer stays untouched and the next read
    // tries again.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0) return std::nullopt;
    CannedRequest request;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    // Lines are split at the line feed, so trimming also removes the carriage return left at the
    // end.
    const QList<QByteArray> start = lines.first().trimmed().split(' ');
    if (start.size() < 2) return std::nullopt;
    request.method = start[0];
    request.target = start[1];
    // A request without Content-Length counts as having no body.
    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        request.headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) length = value.toLongLong();
    }
    // With the blank line at 40 and a length of 10, the buffer must hold 40 + 4 + 10 = 54 bytes.
    if (buffer.size() < headEnd + 4 + length) return std::nullopt;
    request.body = buffer.mid(headEnd + 4, length);
    // Removes just this request; the start of a following one stays for the next call.
    buffer.remove(0, headEnd + 4 + length);
    return request;
}

inline void CannedHttpServer::read(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // One read may bring several requests, or only part of one.
    while (const std::optional<CannedRequest> request = takeCannedRequest(buffer)) {
        // Recorded before the handler runs, so the handler already finds this request in
        // requests(), and unanswered ones are kept too.
        m_requests.append(*request);
        const std::optional<CannedReply> reply = m_handler(*request);
        // The connection stays open and silent, while later requests on it are still read.
        if (!reply) continue;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + " Canned\r\n";
        bool hasType = false;
        for (const auto& [name, value] : reply->headers) {
            out += name + ": " + value + "\r\n";
            if (name.compare("content-type", Qt::CaseInsensitive) == 0) hasType = true;
        }
        if (!hasType) out += "Content-Type: application/json\r\n";
        // A body of 5 bytes with a declared length of 100 leaves the client waiting for 95 more.
        out += "Content-Length: " + QByteArray::number(reply->declaredLength.value_or(reply->body.size())) + "\r\n\r\n";
        out += reply->body;
        socket->write(out);
        // The reply has been handed to the socket by now, so bytes written here follow it in
        // order.
        if (reply->afterWrite) reply->afterWrite(*socket);
    }
}

/// A forward proxy on 127.0.0.1: requests in absolute form ("GET http://host:port/path") are
/// passed on to their origin in origin form, CONNECT opens a tunnel; answers come back unchanged.
/// Every request it received is recorded as it arrived (method and absolute target).
class CannedForwardProxy {
public:
    CannedForwardProxy() {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (m_server.hasPendingConnections()) accept(m_server.nextPendingConnection());
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    }
    ~CannedForwardProxy() {
        for (const auto& socket : m_sockets)
            if (socket) socket->abort();
    }

    quint16 port() const { return m_server.serverPort(); }
    /// "http://127.0.0.1:<port>".
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    const QList<CannedRequest>& requests() const { return m_requests; }

private:
    // The state of one client connection, shared by the lambdas on its signals and freed with
    // them.
    struct Link {
        QPointer<QTcpSocket> upstream;
        QByteArray buffer;
        // Once set, client bytes are passed on unparsed for the rest of the connection.
        bool tunnel = false;
    };

    void accept(QTcpSocket* client) {
        m_sockets.append(client);
        auto link = std::make_shared<Link>();
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, link] { read(client, link); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [client, link] {
            if (link->upstream) link->upstream->disconnectFromHost();
            client->deleteLater();
        });
    }

    void openUpstream(QTcpSocket* client, const std::shared_ptr<Link>& link, const QString& host, quint16 port) {
        // The client is the parent, so the upstream socket is deleted with it.
        auto* upstream = new QTcpSocket(client);
        m_sockets.append(upstream);
        link->upstream = upstream;
        QObject::connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
        // disconnectFromHost first sends what is still waiting, so the end of an answer reaches
        // the client.
        QObject::connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        QObject::connect(upstream, &QTcpSocket::errorOccurred, client, [client, upstream, link] {
            // The 502 is for an upstream that is not connected. In a tunnel the client gets a 200
            // from the proxy, and a second HTTP answer would land among the tunnelled bytes.
            if (upstream->state() != QAbstractSocket::UnconnectedState || link->tunnel) return;
            client->write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        });
        // Returns before the connection stands; the socket keeps what is written meanwhile, which
        // read relies on.
        upstream->connectToHost(host, port);
    }

    void read(QTcpSocket* client, const std::shared_ptr<Link>& shared) {
        Link& link = *shared;
        if (link.tunnel) {
            if (link.upstream) link.upstream->write(client->readAll());
            return;
        }
        link.buffer += client->readAll();
        while (const std::optional<CannedRequest> request = takeCannedRequest(link.buffer)) {
            m_requests.append(*request);
            if (request->method == "CONNECT") {
                const QList<QByteArray> hostPort = request->target.split(':');
                // Set before the upstream is opened, so its error handler already sees a tunnel.
                link.tunnel = true;
                openUpstream(client, shared, QString::fromLatin1(hostPort.value(0)), quint16(hostPort.value(1).toUInt()));
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                // Bytes that arrived right behind the CONNECT head belong to the tunnel and must
                // go out before later ones.
                if (!link.buffer.isEmpty()) link.upstream->write(std::exchange(link.buffer, {}));
                return;
            }
            const QUrl target(QString::fromLatin1(request->target));
            // Opened for the first request on the connection and used again for the next ones; a
            // URL without a port means 80.
            if (!link.upstream) openUpstream(client, shared, target.host(), quint16(target.port(80)));
            QByteArray out = request->method + ' ' + target.path(QUrl::FullyEncoded).toLatin1();
            if (target.hasQuery()) out += '?' + target.query(QUrl::FullyEncoded).toLatin1();
            out += " HTTP/1.1\r\n";
            // Proxy headers are meant for this hop, so the origin doesn't get them.
            for (const auto& [name, value] : request->headers)
                if (!name.startsWith("Proxy-") && !name.startsWith("proxy-")) out += name + ": " + value + "\r\n";
            out += "\r\n" + request->body;
            link.upstream->write(out);
        }
    }

    QTcpServer m_server;
    QList<CannedRequest> m_requests;
    // Holds client and upstream sockets alike, so the destructor closes both ends.
    QList<QPointer<QTcpSocket>> m_sockets;
};

inline std::pair<QSslCertificate, QSslKey> makeLoopbackCertificate() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Starts an hour in the past, so the certificate is already valid when first used.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    // 50 years of 365 days are 1,576,800,000 seconds, which still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365 * 50);
    X509_set_pubkey(cert, key);
    // This name belongs to the certificate, so adding an entry changes the certificate in place
    // and the name must not be freed.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients check an IP address against this extension, so the common name alone would not do.
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    // Marks the certificate as an authority, so a test can install it as the root that verifies
    // it.
    X509_EXTENSION* basic = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    // X509_add_ext stores a copy, so the extension is still ours to free.
    X509_add_ext(cert, basic, -1);
    X509_EXTENSION_free(basic);
    // The signature covers the fields and extensions, so signing comes after them.
    X509_sign(cert, key, EVP_sha256());

    BIO* certBio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(certBio, cert);
    BIO* keyBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(keyBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    // The data pointer leads into the BIO's own memory, so the bytes are copied before the BIO is
    // freed.
    const auto drainBio = [](BIO* bio) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        QByteArray bytes(data, int(size));
        BIO_free(bio);
        return bytes;
    };
    const QByteArray certPem = drainBio(certBio);
    const QByteArray keyPem = drainBio(keyBio);
    X509_free(cert);
    EVP_PKEY_free(key);
    // Qt must be told the key's algorithm, and Ec has to match the key generated above.
    return {QSslCertificate(certPem, QSsl::Pem), QSslKey(keyPem, QSsl::Ec, QSsl::Pem)};
}

}  // namespace ostrel::test
