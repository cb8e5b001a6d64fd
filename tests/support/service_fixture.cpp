/*
 * Runs a service inside the test process and talks to it over loopback connections. The
 * constructor settles on a scheduler and starts the service; a restart replaces the service but
 * keeps the scheduler, data folder and options. Each call blocks in a local event loop until its
 * answer, a close or a time limit ends it, so tests read as straight-line code.
 */
#include "tests/support/service_fixture.h"

#include "service/auth/jwt_service.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace ostrel::test {

namespace {
constexpr int kRequestBoundMs = 10000;
}

std::optional<qint64> HttpResult::code() const {
    if (!json) return std::nullopt;
    return jsonInt(*json, "code");
}

QString HttpResult::msg() const { return json ? jsonString(*json, "msg") : QString(); }

Json HttpResult::data() const {
    // An absent "data" and an explicit null look the same to the caller.
    if (!json || !json->is_object() || !json->contains("data")) return nullptr;
    return json->at("data");
}

ServiceFixture::ServiceFixture() : ServiceFixture(Options{}) {}

ServiceFixture::ServiceFixture(Options options) : m_options(std::move(options)) {
    if (!m_dataDir.isValid()) throw std::runtime_error("cannot create a temporary data folder");
    if (m_options.scheduler) {
        m_scheduler = m_options.scheduler;
    } else {
        m_ownScheduler = std::make_unique<FakeScheduler>();
        m_scheduler = m_ownScheduler.get();
    }
    m_network.setProxy(QNetworkProxy::NoProxy);
    startService();
}

ServiceFixture::~ServiceFixture() {
    // Kept-alive connections are dropped before the service they lead to goes away.
    m_network.clearConnectionCache();
    m_service.reset();
}

FakeScheduler& ServiceFixture::fakeScheduler() {
    if (!m_ownScheduler) throw std::logic_error("the fixture runs on a scheduler it was given");
    return *m_ownScheduler;
}

void ServiceFixture::startService() {
    service::ServiceSettings settings;
    settings.port = 0;
    settings.dataDir = m_dataDir.path();
    // Runs after the presets, so it can override them, and again on each restart, so whatever it
    // captures must still be alive then.
    if (m_options.configure) m_options.configure(settings);
    m_service = std::make_unique<service::Service>(settings, *m_scheduler);
    m_service->start();
}

void ServiceFixture::restart() {
    m_network.clearConnectionCache();
    // The old service is destroyed first; the assignment in startService() alone would build the
    // new one while the old still held the data folder. URLs read before a restart are stale after
    // it.
    m_service.reset();
    startService();
}

QString ServiceFixture::baseUrl() const { return m_service->baseUrl(); }

QString ServiceFixture::wsUrl() const { return m_service->webSocketUrl(); }

QString ServiceFixture::accessToken(const QString& userId, const std::optional<QString>& deviceId) const {
    return m_service->jwt().issue(service::TokenType::access, userId, deviceId);
}

ServiceFixture::Headers ServiceFixture::bearer(const QString& token) {
    return {{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
}

HttpResult ServiceFixture::get(const QString& path, const Headers& headers) {
    return request(QByteArrayLiteral("GET"), path, {}, headers);
}

HttpResult ServiceFixture::post(const QString& path, const Json& body, const Headers& headers) {
    Headers withType = headers;
    // Added last, so it replaces a Content-Type the caller passed, since setRawHeader overwrites
    // an earlier value.
    withType.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    return request(QByteArrayLiteral("POST"), path, dumpJson(body), withType);
}

HttpResult ServiceFixture::request(const QByteArray& method, const QString& path, const QByteArray& body,
                                   const Headers& headers) {
    QNetworkRequest request(QUrl(baseUrl() + path));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Aborting also emits finished, which ends the loop below. With the reply as context, the
    // timer does nothing once the reply is deleted.
    QTimer::singleShot(kRequestBoundMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished()) loop.exec();

    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.json = parseJson(result.body);
    result.error = reply->error();
    delete reply;
    return result;
}

QList<RawResponse> ServiceFixture::sendRaw(const QByteArray& bytes, int expected, std::chrono::milliseconds bound) {
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    QByteArray received;
    QList<RawResponse> responses;
    QEventLoop loop;
    // Takes every complete answer off the front of the buffer and leaves a partial one for the
    // next call, since one read may hold half an answer or several.
    const auto collect = [&] {
        received += socket.readAll();
        while (true) {
            const qsizetype headEnd = received.indexOf("\r\n\r\n");
            if (headEnd < 0) return;
            RawResponse response;
            response.head = received.left(headEnd);
            // In "HTTP/1.1 200 OK" the three characters from offset 9 are "200".
            response.status = response.head.mid(9, 3).toInt();
            qint64 length = 0;
            for (const QByteArray& line : response.head.split('\n')) {
                // The name with its colon is 15 characters; trimming removes the space and the
                // '\r' left by splitting at '\n'. Without this header the length stays 0 and the
                // answer ends at its blank line.
                if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
            }
            if (received.size() < headEnd + 4 + length) return;
            response.body = received.mid(headEnd + 4, length);
            received.remove(0, headEnd + 4 + length);
            responses.append(response);
            // Quitting doesn't leave this loop, so further answers already buffered are returned
            // too.
            if (responses.size() >= expected) loop.quit();
        }
    };
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [&] { socket.write(bytes); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, collect);
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QTimer::singleShot(bound, &loop, &QEventLoop::quit);
    socket.connectToHost(QHostAddress::LocalHost, m_service->port());
    loop.exec();
    // Picks up bytes that were still unread when the loop ended.
    collect();
    return responses;
}

}  // namespace ostrel::test
