#pragma once

// One HTTP exchange on QNetworkAccessManager with what it lacks: separate connect, send and
// receive time-outs on the injected Scheduler (so tests run them on fake time), cancellation from
// outside, upload progress, streamed reading with an early stop, and manual redirects on demand.
#include "app/core/network/api_exception.h"
#include "app/core/network/cancel_token.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QNetworkProxy>
#include <QPair>
#include <QSslCertificate>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QHttpMultiPart;
class QNetworkAccessManager;

namespace ostrel {

class Scheduler;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using ProgressCallback = std::function<void(qint64 sent, qint64 total)>;

/// Absent means no limit. `connect` runs until the connection carries the request, `send` until
/// the body is handed over, `receive` while waiting for the answer and between its chunks.
struct HttpTimeouts {
    std::optional<std::chrono::milliseconds> connect;
    std::optional<std::chrono::milliseconds> send;
    std::optional<std::chrono::milliseconds> receive;
};

struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;
    std::optional<QByteArray> body;
    /// Builds the multipart body of one send (a re-send needs a fresh one, since file parts are
    /// streamed); takes precedence over `body`.
    std::function<QHttpMultiPart*()> multipart;
    HttpTimeouts timeouts;
    bool followRedirects = true;
    /// Every HTTP status is an answer; otherwise one outside 200-299 fails with badResponse.
    bool acceptAnyStatus = false;
    std::optional<CancelToken> cancel;
    /// The proxy of this request alone (QNetworkProxy::NoProxy connects directly); none uses the
    /// application's proxy settings.
    std::optional<QNetworkProxy> proxy;
    /// Connects to this address instead of resolving the URL's host, which still names the site
    /// in the Host header and the certificate check (a fetch pinned to an address it checked).
    /// Redirects of a pinned request are never followed: the next hop needs its own check.
    std::optional<QHostAddress> connectTo;
    ProgressCallback onUploadProgress;
    /// Called once when the status line and headers arrived, before any chunk.
    std::function<void(int status, const HttpHeaders& headers)> onResponseHead;
    /// Streams the body: called with each chunk (at most 64 KiB) instead of collecting it.
    /// Returning false stops the read; the answer then counts as complete with what was read.
    std::function<bool(const QByteArray& chunk)> onChunk;
};

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    /// Empty when the request streamed its body through onChunk.
    QByteArray body;
    /// The address that answered (after redirects).
    QUrl url;

    /// The first header of that name, compared without regard to case; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

class HttpTransport {
public:
    explicit HttpTransport(std::shared_ptr<Scheduler> scheduler);
    ~HttpTransport();
    HttpTransport(const HttpTransport&) = delete;
    HttpTransport& operator=(const HttpTransport&) = delete;

    /// Performs the exchange. Throws TransportException for no usable answer: a time-out, a
    /// cancellation, a connection or certificate failure, or (unless acceptAnyStatus) an HTTP
    /// status outside 200-299, which carries the status and body. A transport destroyed while the
    /// exchange runs ends it as cancelled.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    /// Trusts these certificates besides the system's (tests run their own TLS servers).
    void addCaCertificates(const QList<QSslCertificate>& certificates);

    Scheduler& scheduler() const { return *m_scheduler; }

    /// Drops the connection managers, which ends every exchange still running as cancelled and
    /// stops the managers' threads; the next request makes a new manager. Done for every
    /// transport still alive when the application object ends.
    void releaseNetworks();

private:
    QNetworkAccessManager& networkFor(const std::optional<QNetworkProxy>& proxy);

    std::unique_ptr<QNetworkAccessManager> m_network;
    /// A manager per proxy requests chose: Qt sets the proxy per manager, not per request.
    QHash<QString, std::shared_ptr<QNetworkAccessManager>> m_proxiedNetworks;
    std::shared_ptr<Scheduler> m_scheduler;
    QList<QSslCertificate> m_extraCaCertificates;
};

}  // namespace ostrel
