#include "app/core/network/http_transport.h"

#include "app/core/network/network_failure.h"
#include "app/framework/time/scheduler.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QThread>
#include <coroutine>

namespace ostrel {

namespace {

constexpr int kMaxRedirects = 5;
constexpr qint64 kStreamChunkBytes = 64 * 1024;

/// Every transport alive, for the application's end (below).
struct LiveTransports {
    QMutex mutex;
    QSet<HttpTransport*> transports;
    bool endRoutineAdded = false;
};

LiveTransports& liveTransports() {
    static LiveTransports live;
    return live;
}

/// Each manager runs its HTTP work on a thread with an event loop of its own. A transport that
/// outlives the application object (kept by a request that never ends, say) would keep that
/// thread delivering events into an application that is gone, which crashes the process on its
/// way out. So when the application ends, every transport still alive on its thread drops its
/// managers, which stops their threads and ends their exchanges as cancelled.
void releaseNetworksAtTheEnd() {
    LiveTransports& live = liveTransports();
    QList<HttpTransport*> transports;
    {
        QMutexLocker lock(&live.mutex);
        transports = live.transports.values();
        live.endRoutineAdded = false;
    }
    for (HttpTransport* transport : transports) {
        {
            // Dropping one transport's managers may end another transport's owner.
            QMutexLocker lock(&live.mutex);
            if (!live.transports.contains(transport)) continue;
        }
        transport->releaseNetworks();
    }
}

/// What the signal handlers of one reply share with the waiting coroutine.
struct Exchange {
    enum class Phase { connecting, sending, receiving };

    QPointer<QNetworkReply> reply;
    Scheduler* scheduler = nullptr;
    HttpTimeouts timeouts;
    bool hasBody = false;
    Phase phase = Phase::connecting;
    /// Set when we ended the exchange ourselves: a time-out or a cancellation.
    std::optional<TransportFailureKind> abortedAs;
    /// The streaming reader asked to stop.
    bool stoppedByReader = false;
    bool headSeen = false;
    std::function<void(int, const HttpHeaders&)> onResponseHead;
    std::function<bool(const QByteArray&)> onChunk;
    ScopedTimer phaseTimer;
    CancelToken::Subscription cancelSubscription;

    void abortAs(TransportFailureKind kind) {
        if (!abortedAs && !stoppedByReader) abortedAs = kind;
        if (reply) reply->abort();
    }

    void arm(const std::optional<std::chrono::milliseconds>& limit, TransportFailureKind kind,
             const std::shared_ptr<Exchange>& self) {
        if (!limit) {
            phaseTimer.cancel();
            return;
        }
        std::weak_ptr<Exchange> weak = self;
        phaseTimer = scheduler->singleShot(*limit, reply, [weak, kind] {
            if (auto exchange = weak.lock()) exchange->abortAs(kind);
        });
    }

    /// The connection carries the request: time the body, or the answer when there is none.
    void connected(const std::shared_ptr<Exchange>& self) {
        if (phase != Phase::connecting) return;
        if (hasBody) {
            phase = Phase::sending;
            arm(timeouts.send, TransportFailureKind::sendTimeout, self);
        } else {
            requestSent(self);
        }
    }

    void requestSent(const std::shared_ptr<Exchange>& self) {
        if (phase == Phase::receiving) return;
        phase = Phase::receiving;
        arm(timeouts.receive, TransportFailureKind::receiveTimeout, self);
    }

    /// Something of the answer arrived: the receive time-out counts from here again.
    void answerActivity(const std::shared_ptr<Exchange>& self) {
        if (phase != Phase::receiving) requestSent(self);
        else arm(timeouts.receive, TransportFailureKind::receiveTimeout, self);
        announceHead();
    }

    void announceHead() {
        if (headSeen || !reply) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        headSeen = true;
        if (!onResponseHead) return;
        HttpHeaders headers;
        for (const auto& pair : reply->rawHeaderPairs()) headers.append(pair);
        onResponseHead(status.toInt(), headers);
    }
};

/// Resumes on the reply's finished() or destruction, on a later turn of the event loop, so the
/// coroutine never continues inside a signal or timer callback of the reply.
struct ReplyDone {
    QPointer<QNetworkReply> reply;

    bool await_ready() const noexcept { return !reply || reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) {
        auto resumed = std::make_shared<bool>(false);
        auto resume = [handle, resumed] {
            if (*resumed) return;
            *resumed = true;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
        };
        QObject::connect(reply, &QNetworkReply::finished, reply, resume);
        QObject::connect(reply, &QObject::destroyed, resume);
    }
    void await_resume() const noexcept {}
};

HttpHeaders headersOf(const QNetworkReply& reply) {
    HttpHeaders headers;
    for (const auto& pair : reply.rawHeaderPairs()) headers.append(pair);
    return headers;
}

}  // namespace

QByteArray HttpResponse::header(QByteArrayView name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

HttpTransport::HttpTransport(std::shared_ptr<Scheduler> scheduler)
    : m_network(std::make_unique<QNetworkAccessManager>()), m_scheduler(std::move(scheduler)) {
    LiveTransports& live = liveTransports();
    QMutexLocker lock(&live.mutex);
    live.transports.insert(this);
    if (!live.endRoutineAdded) {
        live.endRoutineAdded = true;
        qAddPostRoutine(releaseNetworksAtTheEnd);
    }
}

HttpTransport::~HttpTransport() {
    LiveTransports& live = liveTransports();
    QMutexLocker lock(&live.mutex);
    live.transports.remove(this);
}

void HttpTransport::releaseNetworks() {
    // A manager belongs to the thread that made it; one on another thread is that thread's to end.
    if (m_network && m_network->thread() != QThread::currentThread()) return;
    m_proxiedNetworks.clear();
    m_network.reset();
}

QNetworkAccessManager& HttpTransport::networkFor(const std::optional<QNetworkProxy>& proxy) {
    if (!m_network) m_network = std::make_unique<QNetworkAccessManager>();
    if (!proxy) return *m_network;
    const QString key = QStringLiteral("%1|%2|%3|%4|%5")
                            .arg(int(proxy->type()))
                            .arg(proxy->hostName())
                            .arg(proxy->port())
                            .arg(proxy->user(), proxy->password());
    std::shared_ptr<QNetworkAccessManager>& network = m_proxiedNetworks[key];
    if (!network) {
        network = std::make_shared<QNetworkAccessManager>();
        network->setProxy(*proxy);
    }
    return *network;
}

void HttpTransport::addCaCertificates(const QList<QSslCertificate>& certificates) {
    m_extraCaCertificates += certificates;
}

QCoro::Task<HttpResponse> HttpTransport::send(HttpRequest request) {
    QNetworkRequest qtRequest(request.url);
    if (request.connectTo) {
        // The socket goes to the pinned address; the site's name stays in the Host header, the
        // TLS server name and the certificate check. HTTP/2 is off: it names the site from the URL.
        QUrl pinned = request.url;
        pinned.setHost(request.connectTo->toString());
        qtRequest.setUrl(pinned);
        qtRequest.setRawHeader("Host", request.url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toUtf8());
        qtRequest.setPeerVerifyName(request.url.host());
        qtRequest.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    for (const auto& [name, value] : request.headers) qtRequest.setRawHeader(name, value);
    if (request.followRedirects && !request.connectTo) {
        qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        qtRequest.setMaximumRedirectsAllowed(kMaxRedirects);
    } else {
        qtRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    }
    if (!m_extraCaCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.addCaCertificates(m_extraCaCertificates);
        qtRequest.setSslConfiguration(ssl);
    }

    auto exchange = std::make_shared<Exchange>();
    exchange->scheduler = m_scheduler.get();
    exchange->timeouts = request.timeouts;
    exchange->onChunk = std::move(request.onChunk);
    exchange->onResponseHead = std::move(request.onResponseHead);
    // The scheduler must outlive every timer of this exchange, even when the transport goes first.
    const std::shared_ptr<Scheduler> keepScheduler = m_scheduler;

    QNetworkAccessManager& network = networkFor(request.proxy);
    QNetworkReply* reply = nullptr;
    if (request.multipart) {
        QHttpMultiPart* multipart = request.multipart();
        reply = network.sendCustomRequest(qtRequest, request.method, multipart);
        multipart->setParent(reply);
        exchange->hasBody = true;
    } else if (request.body) {
        reply = network.sendCustomRequest(qtRequest, request.method, *request.body);
        exchange->hasBody = !request.body->isEmpty();
    } else if (request.method == "HEAD") {
        // Sent as a custom verb, Qt would wait for the body its Content-Length announces.
        reply = network.head(qtRequest);
    } else {
        reply = network.sendCustomRequest(qtRequest, request.method);
    }
    exchange->reply = reply;
    // A streamed read takes the body in bounded pieces, so a reader that stops early has never
    // held much more than it wanted.
    if (exchange->onChunk) reply->setReadBufferSize(kStreamChunkBytes);

    const std::weak_ptr<Exchange> weak = exchange;
    const auto withExchange = [weak](auto&& fn) {
        return [weak, fn](auto&&...) {
            if (auto self = weak.lock()) fn(self);
        };
    };
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     withExchange([](const std::shared_ptr<Exchange>& self) { self->requestSent(self); }));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     withExchange([](const std::shared_ptr<Exchange>& self) { self->answerActivity(self); }));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     withExchange([](const std::shared_ptr<Exchange>& self) { self->answerActivity(self); }));
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [weak, progress = request.onUploadProgress](qint64 sent, qint64 total) {
                         auto self = weak.lock();
                         if (!self) return;
                         if (sent > 0) self->connected(self);
                         if (total > 0 && sent >= total) self->requestSent(self);
                         // Qt ends every exchange with (0, 0), which is no progress.
                         if (progress && (sent > 0 || total > 0)) progress(sent, total);
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [weak] {
        auto self = weak.lock();
        if (!self || !self->reply) return;
        self->answerActivity(self);
        if (!self->onChunk || self->stoppedByReader) return;
        const QByteArray chunk = self->reply->readAll();
        if (!chunk.isEmpty() && !self->onChunk(chunk)) {
            self->stoppedByReader = true;
            // Not from inside readyRead: Qt's reply would then report its end twice.
            QPointer<QNetworkReply> reply = self->reply;
            QMetaObject::invokeMethod(
                reply, [reply] { if (reply) reply->abort(); }, Qt::QueuedConnection);
        }
    });
    if (request.cancel) {
        exchange->cancelSubscription = request.cancel->onCancel([weak] {
            if (auto self = weak.lock()) self->abortAs(TransportFailureKind::cancelled);
        });
    }
    if (!exchange->abortedAs) exchange->arm(request.timeouts.connect, TransportFailureKind::connectionTimeout, exchange);

    // Awaiters are named: GCC 12 may destroy a temporary awaiter of a co_await twice.
    ReplyDone replyDone{reply};
    co_await replyDone;

    exchange->phaseTimer.cancel();
    exchange->cancelSubscription.reset();
    QNetworkReply* done = exchange->reply.data();
    if (!done) throw TransportException(TransportFailureKind::cancelled, QStringLiteral("the request was dropped"));
    done->deleteLater();

    if (exchange->abortedAs) {
        const TransportFailureKind kind = *exchange->abortedAs;
        QString what;
        switch (kind) {
        case TransportFailureKind::connectionTimeout: what = QStringLiteral("connecting timed out"); break;
        case TransportFailureKind::sendTimeout: what = QStringLiteral("sending timed out"); break;
        case TransportFailureKind::receiveTimeout: what = QStringLiteral("receiving timed out"); break;
        default: what = QStringLiteral("the request was cancelled"); break;
        }
        throw TransportException(kind, what);
    }

    const QVariant statusAttribute = done->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    HttpResponse response;
    response.url = done->url();
    if (statusAttribute.isValid()) {
        response.status = statusAttribute.toInt();
        response.headers = headersOf(*done);
    }
    exchange->announceHead();
    if (exchange->stoppedByReader) co_return response;

    // An answer that broke off (or never came) is a transport failure even when its status
    // arrived; errors that only restate an HTTP status are handled below.
    const QNetworkReply::NetworkError error = done->error();
    const bool brokeOff = error != QNetworkReply::NoError &&
                          (error < QNetworkReply::ContentAccessDenied || error == QNetworkReply::ProtocolUnknownError ||
                           error == QNetworkReply::ProtocolFailure);
    if (brokeOff || (error != QNetworkReply::NoError && !statusAttribute.isValid())) throw transportExceptionFor(*done);
    if (exchange->onChunk) {
        const QByteArray rest = done->readAll();
        if (!rest.isEmpty()) exchange->onChunk(rest);
    } else {
        response.body = done->readAll();
    }
    if (!request.acceptAnyStatus && (response.status < 200 || response.status >= 300)) {
        throw TransportException(TransportFailureKind::badResponse, done->errorString(), response.status,
                                 response.body);
    }
    co_return response;
}

}  // namespace ostrel
