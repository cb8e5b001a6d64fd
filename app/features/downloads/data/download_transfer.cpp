/*
 * Streams one remote file to disk and sorts each way it can end into a result or an exception.
 * transferUrlToFile runs attempts in a loop, and each attempt sends one request whose signals feed
 * a shared TransferAttempt: the headers decide how the file is opened, and only then may body
 * chunks be written. Time-outs, stops, local errors and restarts all end the request through
 * abort(), so each leaves its own mark first, and the marks are read in a fixed order once the
 * reply has finished.
 */
#include "app/features/downloads/data/download_transfer.h"

#include "app/framework/time/scheduler.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <chrono>
#include <qcoro/qcorosignal.h>

namespace ostrel {

namespace {

using namespace std::chrono_literals;

// Serves both as the largest single read and as the reply's buffer limit, which keeps a large body
// out of memory.
constexpr qint64 kTransferStep = 256 * 1024;
constexpr auto kTransferConnectTimeout = 15s;
constexpr auto kTransferReceiveTimeout = 120s;

/// One request and what came of it.
struct TransferAttempt {
    // Not owned; it points into the coroutine frame of transferUrlToFile, which outlives the
    // attempt's run.
    TransferRequest* request = nullptr;
    qint64 from = 0;
    QFile file;
    qint64 received = 0;
    qint64 total = -1;
    QByteArray validator;
    bool acceptsRanges = false;
    // True once the file is open at the right position; nothing is written before that.
    bool headersAccepted = false;
    bool restart = false;
    bool timedOut = false;
    QString localError;
    ScopedTimer connectTimer;
    ScopedTimer receiveTimer;
};

struct TransferContentRange {
    qint64 first = -1;
    qint64 total = -1;
};

TransferContentRange parseTransferContentRange(const QByteArray& header) {
    static const QRegularExpression pattern(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto match = pattern.match(QString::fromLatin1(header).trimmed());
    if (!match.hasMatch()) return {};
    return {match.captured(1).toLongLong(),
            match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong()};
}

/// Decides on the answer's headers whether its body continues the held bytes, replaces them, or
/// belongs to another copy (then the attempt is abandoned and started over from zero).
void acceptTransferHeaders(TransferAttempt& a, QNetworkReply* reply) {
    // Called from two signals and again after the end, so a decision already made must not reopen,
    // and perhaps truncate, the file.
    if (a.headersAccepted || a.restart) return;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) return;
    const int status = statusAttribute.toInt();
    // The connect timer keeps running here, so its 15 s cover the whole chain of redirects.
    if (status >= 300 && status < 400) return;  // a redirect being followed
    a.connectTimer.cancel();
    // headersAccepted stays false, which keeps the body of an error page out of the partial file.
    if (status != 200 && status != 206) return;  // reported as the server's failure at the end
    // A 206 proves range support even when the server sends no Accept-Ranges.
    a.acceptsRanges = status == 206 || reply->rawHeader("Accept-Ranges").trimmed().toLower() == "bytes";
    a.validator = reply->rawHeader("ETag");
    if (a.validator.isEmpty()) a.validator = reply->rawHeader("Last-Modified");
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).isValid()
                              ? reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()
                              : -1;
    bool append = false;
    if (status == 206) {
        const TransferContentRange range = parseTransferContentRange(reply->rawHeader("Content-Range"));
        // With 1000 bytes held of an expected 5000, "1000-4999/5000" continues, while a total of
        // 6000 or "*" forces a restart. With nothing held, a 206 is never accepted.
        const bool continues = a.from > 0 && range.first == a.from &&
                               (a.request->expectedTotal <= 0 || range.total == a.request->expectedTotal);
        if (!continues) {
            a.restart = true;
            reply->abort();
            return;
        }
        append = true;
        a.total = range.total;
    } else {
        a.total = length;
    }
    // Counts the whole file, so a resume at 1000 reports 1500 after its first 500 new bytes.
    a.received = append ? a.from : 0;
    if (!a.file.open(append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate))) {
        a.localError = a.file.errorString();
        reply->abort();
        return;
    }
    // Bytes past the start the server continues from (a crash after a write the sidecar missed)
    // would otherwise sit in the middle of the file.
    if (append && a.file.size() != a.from && !a.file.resize(a.from)) {
        a.localError = a.file.errorString();
        reply->abort();
        return;
    }
    a.headersAccepted = true;
    if (a.request->onHeaders) a.request->onHeaders(a.total > 0 ? a.total : 0, a.validator, a.acceptsRanges);
}

void drainTransferReply(TransferAttempt& a, QNetworkReply* reply) {
    if (!a.headersAccepted) return;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kTransferStep);
        if (chunk.isEmpty()) break;
        // A short write counts as a failure too. localError is set before the abort so that the
        // result is not taken for a network failure.
        if (a.file.write(chunk) != chunk.size()) {
            a.localError = a.file.errorString();
            reply->abort();
            return;
        }
        a.received += chunk.size();
        if (a.request->onProgress) a.request->onProgress(a.received, a.total);
    }
}

// Returns the attempt when the body is complete or when a restart is wanted, so the caller must
// check restart; every other ending throws.
QCoro::Task<std::shared_ptr<TransferAttempt>> runTransferAttempt(Scheduler& scheduler, TransferRequest* request, qint64 from) {
    auto attempt = std::make_shared<TransferAttempt>();
    attempt->request = request;
    attempt->from = from;
    attempt->file.setFileName(request->path);

    auto client = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest httpRequest{QUrl(request->url)};
    // Follows redirects except those from https down to http.
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (from > 0) {
        httpRequest.setRawHeader("Range", "bytes=" + QByteArray::number(from) + '-');
        // If the remote file has changed, the server answers 200 with the whole body instead of a
        // 206, and the held bytes are then truncated away.
        if (!request->validator.isEmpty()) httpRequest.setRawHeader("If-Range", request->validator);
    }
    QNetworkReply* reply = client->get(httpRequest);
    reply->setReadBufferSize(kTransferStep);
    if (request->control) request->control->attach(reply);

    TransferAttempt* a = attempt.get();
    const auto timeOut = [a, reply] {
        a->timedOut = true;
        reply->abort();
    };
    a->connectTimer = scheduler.singleShot(kTransferConnectTimeout, reply, timeOut);
    a->receiveTimer = scheduler.singleShot(kTransferReceiveTimeout, reply, timeOut);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [a, reply] { acceptTransferHeaders(*a, reply); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [a, reply, &scheduler, timeOut] {
        acceptTransferHeaders(*a, reply);
        // Each arrival starts the 120 s anew, so the limit applies to silence and not to the
        // length of the transfer.
        a->receiveTimer = scheduler.singleShot(kTransferReceiveTimeout, reply, timeOut);
        drainTransferReply(*a, reply);
    });

    // A reply that has already finished, such as one aborted in attach(), will not emit finished
    // again, and waiting for it would hang.
    if (!reply->isFinished()) {
        auto finished = qCoro(reply, &QNetworkReply::finished);
        co_await std::move(finished);
    }
    a->connectTimer.cancel();
    a->receiveTimer.cancel();
    // Headers and last bytes may still be unhandled here; an empty 200 body, for one, may never
    // emit readyRead but must still create the file.
    acceptTransferHeaders(*a, reply);
    if (a->localError.isEmpty() && !a->restart) drainTransferReply(*a, reply);
    if (a->file.isOpen()) {
        // Buffered writes can fail as late as this, for example on a full disk. An earlier error
        // is kept.
        if (!a->file.flush() && a->localError.isEmpty()) a->localError = a->file.errorString();
        a->file.close();
    }

    const bool stopped = request->control && request->control->stopped();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // This code may be running inside the reply's own finished signal, so the reply and its client
    // must not be deleted directly.
    reply->deleteLater();
    client.release()->deleteLater();

    // The order matters: stops, restarts, local errors and time-outs also surface as a network
    // error through abort(). Stop comes first so that a stopped transfer never starts a second
    // request.
    if (stopped) throw TransferStopped();
    if (a->restart) co_return attempt;
    if (!a->localError.isEmpty()) throw TransferFailed(a->localError, false, a->acceptsRanges);
    if (a->timedOut) throw TransferFailed(QStringLiteral("the server did not answer in time"), true, a->acceptsRanges);
    // Checked before the reply's error, because Qt also reports a 404 as one. Status 0 means that
    // no answer came and is left to the next check.
    if (status >= 400 || (status != 0 && status != 200 && status != 206))
        throw TransferFailed(QStringLiteral("the server answered %1").arg(status), false, false);
    if (error != QNetworkReply::NoError) throw TransferFailed(errorText, true, a->acceptsRanges);
    // 4200 bytes of an announced 5000 count as a cut connection. An unknown total of -1 skips the
    // check.
    if (a->total >= 0 && a->received != a->total)
        throw TransferFailed(QStringLiteral("the transfer ended early"), true, a->acceptsRanges);
    co_return attempt;
}

}  // namespace

void TransferControl::stop() {
    // Set before the abort, which may finish the reply at once and let the attempt read stopped().
    m_stopped = true;
    if (m_reply) m_reply->abort();
}

void TransferControl::attach(QNetworkReply* reply) {
    m_reply = reply;
    // Catches a stop that came before the request existed or between two attempts.
    if (m_stopped) reply->abort();
}

QCoro::Task<TransferResult> transferUrlToFile(Scheduler& scheduler, TransferRequest request) {
    const QUrl url(request.url);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw TransferFailed(QStringLiteral("not a web address"), false, false);
    qint64 from = request.resumeFrom;
    // Runs at most twice, since a restart sets the offset to zero and a restart from zero throws.
    for (;;) {
        auto running = runTransferAttempt(scheduler, &request, from);
        const std::shared_ptr<TransferAttempt> attempt = co_await std::move(running);
        if (attempt->restart && from > 0) {
            from = 0;
            continue;
        }
        if (attempt->restart) throw TransferFailed(QStringLiteral("the server sent a part not asked for"), false, false);
        co_return TransferResult{attempt->received, attempt->total > 0 ? attempt->total : 0, attempt->validator};
    }
}

QCoro::Task<void> downloadUrlToPath(Scheduler& scheduler, QString url, QString savePath,
                                    std::function<void(qint64, qint64)> onProgress,
                                    std::shared_ptr<TransferControl> control) {
    TransferRequest request{.url = url, .path = savePath, .onProgress = std::move(onProgress), .control = std::move(control)};
    try {
        auto transfer = transferUrlToFile(scheduler, std::move(request));
        co_await std::move(transfer);
    } catch (...) {
        // A stop lands here as well, so unlike transferUrlToFile this keeps no partial file.
        QFile::remove(savePath);
        throw;
    }
}

}  // namespace ostrel
