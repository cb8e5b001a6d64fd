/*
 * Runs zip and unzip jobs on a pool thread and turns their outcomes into results or exceptions for
 * the awaiting coroutine. Both directions take one path: stop if already cancelled, bridge the
 * cancel token to an atomic flag the worker polls, start the job, await it and map its status.
 * Packing also relays progress to the caller's thread through an object owned by the coroutine,
 * and removes the partial archive when the job did not succeed. The naming helpers build an output
 * path, creating its folder, and turn a free-form label into a file name.
 */
#include "app/core/services/files/zip_archiver.h"

#include "app/core/services/files/download_names.h"
#include "app/core/services/files/zip_worker.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {
namespace {

ZipCancelFlag cancelFlagFor(std::optional<ZipCancelToken> token) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    if (token) {
        // The listener holds the flag weakly: a token that outlives the job does not keep the flag
        // alive, and a late cancel does nothing.
        token->addListener([weak = std::weak_ptr<std::atomic<bool>>(flag)] {
            if (auto alive = weak.lock()) alive->store(true);
        });
    }
    return flag;
}

void deletePartial(const QString& path) {
    if (QFile::exists(path)) QFile::remove(path);
}

// The worker reports from its thread; each report is delivered on the caller's thread through
// `relay`, which lives as long as the job, so nothing arrives after the job has ended.
ZipProgressSink relayProgress(QObject* relay, std::function<void(qint64, qint64)> onProgress) {
    // An empty sink is valid; the worker tests it before calling.
    if (!onProgress) return {};
    return [relay, onProgress = std::move(onProgress)](qint64 done, qint64 total) {
        // Queued explicitly, because a direct call would run onProgress on the pool thread. The
        // callback and both numbers are copied into the queued call, as the worker has moved on
        // when it runs.
        QMetaObject::invokeMethod(
            relay, [onProgress, done, total] { onProgress(done, total); }, Qt::QueuedConnection);
    };
}

QCoro::Task<ZipResult> runCreateZip(qint64 maxArchiveBytes, QString outputPath, QStringList sourcePaths,
                                    ZipOptions options, qint64 folderTimeMs) {
    // Tested before anything starts, so an early cancel leaves a file already at the output path
    // alone.
    if (options.cancel && options.cancel->isCancelled()) throw ZipCancelledException();
    const ZipCancelFlag cancelled = cancelFlagFor(options.cancel);
    // Belongs to the thread that creates it, here the caller's, which is where its queued calls
    // run; that thread needs a running event loop.
    const auto relay = std::make_unique<QObject>();
    ZipJobRequest request{sourcePaths, outputPath, options.maxSourceBytes, maxArchiveBytes};
    // Whole seconds, with the rest cut off: 1700000000999 becomes 1700000000.
    request.folderTimeSecs = folderTimeMs / 1000;

    QFuture<ZipJobOutcome> running =
        QtConcurrent::run(&runZipJob, std::move(request), cancelled, relayProgress(relay.get(), options.onProgress));
    ZipJobOutcome outcome = co_await running;
    // Progress posted before the outcome has been delivered by now; anything later is dropped.
    switch (outcome.status) {
    case ZipJobStatus::ok:
        co_return ZipResult{outputPath, outcome.bytes, outcome.skipped, outcome.filesAdded};
    case ZipJobStatus::rejected:
        // The worker may have removed the file itself by now; deletePartial then finds nothing to
        // do.
        deletePartial(outputPath);
        throw ZipRejectedException(outcome.rejection, outcome.bytes);
    case ZipJobStatus::cancelled:
        deletePartial(outputPath);
        throw ZipCancelledException();
    case ZipJobStatus::error:
        break;
    }
    deletePartial(outputPath);
    throw AppException(QStringLiteral("zip failed: ") + outcome.error);
}

}  // namespace

// Reads the folder time once, so the folder entries of one archive share it.
QCoro::Task<ZipResult> ZipArchiver::createZip(qint64 maxArchiveBytes, const QString& outputPath,
                                              const QStringList& sourcePaths, ZipOptions options) {
    // Arguments are copied into the job before the caller's temporaries go away.
    const qint64 folderTimeMs = options.folderTimeMs.value_or(m_clock->nowMs());
    return runCreateZip(maxArchiveBytes, outputPath, sourcePaths, std::move(options), folderTimeMs);
}

QString ZipArchiver::zipOutputPath(const QString& fileName, const QString& batchFolder, const QString& baseFolder) {
    // The qualified name selects the free function below; without it this member would call
    // itself.
    return ostrel::zipOutputPath(fileName, batchFolder, baseFolder);
}

QString ZipArchiver::zipFileNameFor(const QString& name) const { return ostrel::zipFileNameFor(name); }

QString ZipArchiver::composeChatDownloadName(const QString& conversationLabel, qint64 messageTimeMs,
                                             const QString& mediaKind,
                                             const std::optional<QString>& ownFileName) const {
    return ostrel::composeChatDownloadName(conversationLabel, messageTimeMs, mediaKind, ownFileName);
}

// "a.zip", "b1" and "/d" give "/d/zip_out/b1/a.zip". The folder is made here because the worker
// opens the archive in place and creates no folders for it.
QString zipOutputPath(const QString& fileName, const QString& batchFolder, const QString& baseFolder) {
    const QDir folder(QDir(baseFolder).filePath(QStringLiteral("zip_out/") + batchFolder));
    QDir().mkpath(folder.path());
    return folder.filePath(fileName);
}

QString zipFileNameFor(const QString& name) {
    QString safe = name.trimmed();
    for (QChar& c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20) c = QLatin1Char('_');
    }
    // Tested after the replacement: "../x" has become ".._x" and is kept, while a bare ".." turns
    // into "archive".
    if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) safe = QStringLiteral("archive");
    return safe + QStringLiteral(".zip");
}

// Files extracted in full before a cancel or an error stay in the destination; nothing here
// removes them.
QCoro::Task<UnzipResult> extractZip(ZipCancelToken cancel, QStringList wanted, QString destination, QString zipPath,
                                    qint64 maxBytes, UnzipLimits limits) {
    if (cancel.isCancelled()) throw ZipCancelledException();
    const ZipCancelFlag cancelled = cancelFlagFor(cancel);
    UnzipJobRequest request{zipPath, destination, wanted, maxBytes, std::move(limits)};
    QFuture<UnzipJobOutcome> running = QtConcurrent::run(&runUnzipJob, std::move(request), cancelled);
    UnzipJobOutcome outcome = co_await running;
    // Comes before the status, because a refused job also reports `error` and would otherwise lose
    // its reason and entry.
    if (outcome.refusal) throw ZipRefusedException(*outcome.refusal, outcome.refusedEntry);
    switch (outcome.status) {
    case ZipJobStatus::ok:
        co_return UnzipResult{outcome.extracted, outcome.bytes, outcome.skipped};
    case ZipJobStatus::cancelled:
        throw ZipCancelledException();
    // runUnzipJob does not produce `rejected`; it is listed so the switch names each status.
    case ZipJobStatus::rejected:
    case ZipJobStatus::error:
        break;
    }
    throw AppException(outcome.error);
}

}  // namespace ostrel
