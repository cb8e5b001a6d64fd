/*
 * Checks the two kinds of network failure: an error code reported by the service, and a transport
 * failure derived from a Qt reply. The mapping from Qt errors to kinds is first checked from a
 * table without any traffic. It is then checked end to end, with a GET against a local server that
 * answers 503 and one against a port where nobody listens. The request runs as a coroutine that
 * runTask drives to its end, so each test reads as plain sequential code.
 */
#include "app/core/network/api_exception.h"
#include "app/core/network/network_failure.h"
#include "app/framework/async/run_task.h"
#include "app/framework/errors/app_exception.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <qcoro/qcoronetworkreply.h>

using namespace ostrel;

TEST(ApiException, text_form_and_fields) {
    const ApiException withPath(40001, "x", QStringLiteral("/users/me"));
    EXPECT_EQ(withPath.code(), 40001);
    EXPECT_EQ(withPath.message(), "x");
    EXPECT_EQ(withPath.toString(), "ApiException(code: 40001, msg: x, path: /users/me)");
    // Describing the exception through an exception_ptr must give the same text as asking it
    // directly, with its type not lost on the way.
    EXPECT_EQ(describeException(std::make_exception_ptr(withPath)), withPath.toString());
    // Without a path that part of the text disappears, while an empty message still keeps its
    // label.
    EXPECT_EQ(ApiException(7, "").toString(), "ApiException(code: 7, msg: )");
}

TEST(TransportFailureKind, qt_network_errors_map_onto_kinds) {
    using E = QNetworkReply::NetworkError;
    using K = TransportFailureKind;
    struct Case {
        E error;
        K kind;
    };
    // Errors that come from an HTTP status, such as not found or an internal error, are bad
    // responses; a refused, unresolved or dropped connection is a connection error. Errors with no
    // kind of their own end as unknown.
    const Case cases[] = {
        {E::TimeoutError, K::connectionTimeout},     {E::SslHandshakeFailedError, K::badCertificate},
        {E::OperationCanceledError, K::cancelled},   {E::ConnectionRefusedError, K::connectionError},
        {E::HostNotFoundError, K::connectionError},  {E::RemoteHostClosedError, K::connectionError},
        {E::ContentNotFoundError, K::badResponse},   {E::InternalServerError, K::badResponse},
        {E::ServiceUnavailableError, K::badResponse}, {E::ProtocolUnknownError, K::unknown},
        {E::TooManyRedirectsError, K::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(transportFailureKindFor(c.error), c.kind) << int(c.error);
}

namespace {

/// Answers every connection with one canned HTTP response, then closes it.
class CannedHttpServer {
public:
    explicit CannedHttpServer(QByteArray response) : m_response(std::move(response)) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // emptied each time.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is also the context object, so the handler is disconnected when the
                // socket is destroyed.
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    socket->write(m_response);
                    // The connection closes after the pending bytes have been written, so the
                    // response is not cut short.
                    socket->disconnectFromHost();
                });
            }
        });
        // Port 0 lets the system pick a free port, which url() then reads back; tests running side
        // by side do not collide.
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/x").arg(m_server.serverPort())); }

private:
    QTcpServer m_server;
    QByteArray m_response;
};

// The url is taken by value because a coroutine may outlive the expression that called it, and a
// reference could dangle after the first suspension.
QCoro::Task<TransportException> failedGet(QNetworkAccessManager* manager, QUrl url) {
    std::unique_ptr<QNetworkReply> reply(manager->get(QNetworkRequest(url)));
    co_await qCoro(reply.get()).waitForFinished();
    // The exception is built while the reply still exists, since the status and body are read from
    // it.
    co_return transportExceptionFor(*reply);
}

}  // namespace

TEST(TransportFailureKind, failed_replies_carry_kind_status_and_body) {
    QNetworkAccessManager manager;
    // The body is the 10 characters of the object plus a newline, which matches the Content-Length
    // of 11.
    CannedHttpServer server("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"code\":1}\n");
    const TransportException unavailable = runTask(failedGet(&manager, server.url()));
    EXPECT_EQ(unavailable.kind(), TransportFailureKind::badResponse);
    EXPECT_EQ(unavailable.httpStatus(), 503);
    EXPECT_EQ(unavailable.responseBody(), "{\"code\":1}\n");

    // Listening and closing again yields a port number that was just free, so a connection to it
    // should be refused. The port has to be read before the close.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const QUrl refusedUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort()));
    closed.close();
    const TransportException refused = runTask(failedGet(&manager, refusedUrl));
    EXPECT_EQ(refused.kind(), TransportFailureKind::connectionError);
    // No response arrived, so the status is absent rather than 0.
    EXPECT_FALSE(refused.httpStatus());
}
