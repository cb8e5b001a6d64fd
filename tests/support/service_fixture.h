#pragma once

// Starts the stand-in service in-process for a test: port 0 on 127.0.0.1, a temporary data
// folder, fake time unless a scheduler is given, and a small synchronous HTTP client.
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "service/service.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPair>
#include <QString>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel::test {

/// What one HTTP exchange gave.
struct HttpResult {
    int status = 0;  ///< 0 when no HTTP answer arrived
    QByteArray body;
    std::optional<Json> json;  ///< the body parsed, when it is JSON
    QNetworkReply::NetworkError error = QNetworkReply::NoError;

    /// The envelope's "code"; nullopt when the body is no envelope.
    std::optional<qint64> code() const;
    /// The envelope's "msg"; empty when absent.
    QString msg() const;
    /// The envelope's "data"; null when absent.
    Json data() const;
};

/// One HTTP answer read off a raw connection.
struct RawResponse {
    int status = 0;
    QByteArray head;  ///< status line and headers
    QByteArray body;
};

class ServiceFixture {
public:
    struct Options {
        /// Adjusts the settings before the service starts (port and data folder are preset).
        std::function<void(service::ServiceSettings&)> configure;
        /// Runs the service on this scheduler; the fixture's own FakeScheduler otherwise.
        Scheduler* scheduler = nullptr;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    ServiceFixture();
    explicit ServiceFixture(Options options);
    ~ServiceFixture();
    ServiceFixture(const ServiceFixture&) = delete;
    ServiceFixture& operator=(const ServiceFixture&) = delete;

    service::Service& service() { return *m_service; }
    Scheduler& scheduler() { return *m_scheduler; }
    /// The fixture's own fake scheduler; only when Options::scheduler was not given.
    FakeScheduler& fakeScheduler();
    QString dataDir() const { return m_dataDir.path(); }

    /// "http://127.0.0.1:<port>".
    QString baseUrl() const;
    /// "ws://127.0.0.1:<port>/ws".
    QString wsUrl() const;
    /// A valid access token for `userId`, issued by the running service.
    QString accessToken(const QString& userId, const std::optional<QString>& deviceId = std::nullopt) const;

    /// Stops the service and starts a new one on the same data folder (on a new port).
    void restart();

    HttpResult get(const QString& path, const Headers& headers = {});
    HttpResult post(const QString& path, const Json& body, const Headers& headers = {});
    /// Any method, raw body; `path` is appended to baseUrl().
    HttpResult request(const QByteArray& method, const QString& path, const QByteArray& body,
                       const Headers& headers = {});
    /// Writes `bytes` on a new connection and reads answers (framed by Content-Length) until
    /// `expected` of them arrived, the service closed the connection, or `bound` passed.
    QList<RawResponse> sendRaw(const QByteArray& bytes, int expected = 1,
                               std::chrono::milliseconds bound = std::chrono::seconds(5));

    /// {"Authorization": "Bearer " + token}.
    static Headers bearer(const QString& token);

private:
    void startService();

    Options m_options;
    QTemporaryDir m_dataDir;
    std::unique_ptr<FakeScheduler> m_ownScheduler;
    Scheduler* m_scheduler = nullptr;
    std::unique_ptr<service::Service> m_service;
    QNetworkAccessManager m_network;
};

/// The running service's realtime hub, for tests that push frames or read delivery queues.
inline service::RealtimeHub& hub(ServiceFixture& fixture) { return fixture.service().realtime(); }

}  // namespace ostrel::test
