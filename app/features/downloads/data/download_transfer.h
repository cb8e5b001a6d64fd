#pragma once

// Fetching one remote file into a local file: a fresh HTTP client per transfer with a connect
// time-out of 15 s and a receive time-out of 120 s, no authorization header, the body streamed
// to disk in 256 KiB steps. A transfer may continue a partial file with a ranged request.
#include "app/framework/errors/app_exception.h"

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace ostrel {

class Scheduler;

/// Lets the owner of a transfer stop it; the transfer then ends with TransferStopped and leaves
/// what arrived in its file.
class TransferControl {
public:
    void stop();
    bool stopped() const { return m_stopped; }
    void attach(QNetworkReply* reply);

private:
    bool m_stopped = false;
    QPointer<QNetworkReply> m_reply;
};

class TransferStopped : public AppException {
public:
    TransferStopped() : AppException(QStringLiteral("the transfer was stopped")) {}
};

/// A failed transfer. `network` is true for a failure of the connection (refused, reset, timed
/// out, cut short) rather than an answer of the server or a local write error; with
/// `acceptsRanges` the partial file can be continued later.
class TransferFailed : public AppException {
public:
    TransferFailed(const QString& message, bool network, bool acceptsRanges)
        : AppException(message), network(network), acceptsRanges(acceptsRanges) {}
    bool network;
    bool acceptsRanges;
};

struct TransferRequest {
    QString url;
    /// The file written; created (or truncated) unless a resume is accepted, then appended to.
    QString path;
    /// Bytes of `path` already held; a resume asks for the rest.
    qint64 resumeFrom = 0;
    /// The validator (ETag or Last-Modified) of the held bytes, sent in If-Range.
    QByteArray validator;
    /// The whole size the held bytes belong to, 0 when unknown; a 206 for another size restarts.
    qint64 expectedTotal = 0;
    /// (received, total) with received counting the whole file and total -1 when unknown.
    std::function<void(qint64, qint64)> onProgress;
    /// Called once the answer's headers are accepted: (total or 0, validator, accepts ranges).
    std::function<void(qint64, QByteArray, bool)> onHeaders;
    std::shared_ptr<TransferControl> control;
};

struct TransferResult {
    qint64 received = 0;
    qint64 total = 0;
    QByteArray validator;
};

/// Runs one transfer. A 200 answer to a resume, or a 206 of another start or total, starts the
/// file over from zero. Throws TransferStopped or TransferFailed; the file is left as it is.
QCoro::Task<TransferResult> transferUrlToFile(Scheduler& scheduler, TransferRequest request);

/// Downloads `url` into `savePath`, deleting it on any failure.
QCoro::Task<void> downloadUrlToPath(Scheduler& scheduler, QString url, QString savePath,
                                    std::function<void(qint64, qint64)> onProgress,
                                    std::shared_ptr<TransferControl> control = nullptr);

}  // namespace ostrel
