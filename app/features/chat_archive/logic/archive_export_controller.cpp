/*
 * Drives one export from the chosen chats to a zip in the downloads folder and publishes each step
 * as task state. A start marks the task running, then awaits the database, the list of downloaded
 * files, the runner that builds the zip, and the import of that zip. Each wait can outlast the
 * controller, so the alive token is tested before its state is touched again. The runner is read
 * from a provider and gets all it needs in a job, so the controller knows nothing of rows or
 * attachments. Staging folder and staged zip are removed whether the export succeeds or fails.
 */
#include "app/features/chat_archive/logic/archive_export_controller.h"

#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/features/chat/logic/attachment_clipboard.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_task_state.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/logic/downloads_unseen_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace ostrel {

namespace {

// The clock is read in milliseconds, so the number moves in steps of 1000. It only makes names of
// work files distinct from those of earlier runs.
QString microsNow() { return QString::number(QDateTime::currentMSecsSinceEpoch() * 1000); }

/// A readable file for one attachment: the downloads folder's copy of its name, else its local
/// file, else the cached download of its URL; none on any failure (the attachment counts as expired).
QCoro::Task<std::optional<QString>> fetchArchiveMedia(QString downloaded, ArchiveMediaRef ref, std::shared_ptr<FileCache> cache) {
    try {
        // An empty name means the downloads folder has no such file, and is passed on as no value
        // rather than as an empty path.
        auto resolving = resolveAttachmentSourceFile(downloaded.isEmpty() ? std::nullopt : std::optional<QString>(downloaded),
                                                     ref.localPath, ref.url, std::move(cache));
        co_return co_await std::move(resolving);
    } catch (...) {
        co_return std::nullopt;
    }
}

/// The exporter over the signed-in user's message store; attachments come from the downloads
/// folder first, then from their local file, then from the file cache.
ArchiveExportRunner storeExportRunner(ProviderContainer* container) {
    // The providers are read before the first wait, and the container is not touched after it.
    // From then on the shared pointers held here keep the repository and the cache alive.
    return [container](ArchiveExportJob job) -> QCoro::Task<ArchiveExportOutcome> {
        const std::shared_ptr<RecallTombstoneRepository> tombstones = *container->read(recallTombstoneRepositoryProvider);
        const std::shared_ptr<FileCache> cache = *container->read(fileCacheProvider);
        const QHash<QString, QString> downloaded = std::move(job.downloadedFiles);
        ArchiveMediaFetcher fetch = [downloaded, cache](ArchiveMediaRef ref) {
            return fetchArchiveMedia(downloaded.value(ref.fileName), std::move(ref), cache);
        };
        // The exporter is a local of this coroutine and its export works through references to its
        // members, so it has to stay in this frame until the awaited task ends.
        ArchiveExporter exporter(archiveRowLoader(job.db, tombstones), std::move(fetch));
        auto exporting = exporter.exportArchive(std::move(job.request));
        co_return co_await std::move(exporting);
    };
}

}  // namespace

const Provider<ArchiveExportRunner> archiveExportRunnerProvider{
    QStringLiteral("archiveExportRunnerProvider"), [](Ref& ref) { return storeExportRunner(&ref.container()); }};

QString archiveAppVersion() {
    const QStringList parts = QCoreApplication::applicationVersion().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return {};
    const QString version = parts.mid(0, 3).join(QLatin1Char('.'));
    return version + QLatin1Char('+') + (parts.size() > 3 ? parts.at(3) : QStringLiteral("0"));
}

ChatArchiveExportController::ChatArchiveExportController(Ref ref, std::shared_ptr<Scheduler> scheduler)
    : ArchiveTaskController(std::move(ref), std::move(scheduler)) {}

ChatArchiveExportController::~ChatArchiveExportController() = default;

QCoro::Task<void> ChatArchiveExportController::start(QList<ArchiveChatSource> sources, qint64 offeredCount) {
    if (state().phase == ArchiveTaskPhase::running || sources.isEmpty()) co_return;
    ProviderContainer* container = &ref().container();
    if (container->read(syncBusyKindProvider)->has_value()) co_return;
    // Taken before the first wait, because afterwards it is the only way to learn whether this
    // object still exists.
    const AliveToken alive = aliveToken();

    // Running from here on, so a second start while the database is awaited does nothing.
    const ZipCancelToken token = beginRun();
    ArchiveTaskState running;
    running.phase = ArchiveTaskPhase::running;
    running.total = sources.size();
    running.currentTitle = sources.first().title;
    setState(running);

    DatabaseHandle db;
    // A failed opening is not reported by itself: it leaves the handle empty, which ends below as
    // "no-session", just like a missing user.
    try {
        auto opening = container->future(appDatabaseProvider);
        db = co_await std::move(opening);
    } catch (...) {
    }
    // Nothing has been written to disk yet, so there is nothing to clean up on this way out.
    if (!alive) co_return;
    const QString ownerId = *container->read(currentUserIdProvider);
    if (!db || ownerId.isEmpty()) {
        finish(failedArchiveTask(QStringLiteral("no-session")));
        co_return;
    }

    ArchiveExportJob job;
    job.db = db;
    std::exception_ptr failure;
    std::optional<ArchiveExportOutcome> outcome;
    std::optional<QString> landedPath;
    const QString work = archiveWorkFolder();
    // Staging folder and zip are siblings in the work folder. The exporter deletes its whole
    // staging folder when it ends, so the zip must not lie inside it.
    const QString staging = QDir(work).filePath(QStringLiteral("chat_archive_export_") + microsNow());
    const QString output = QDir(work).filePath(QStringLiteral("staged_") + microsNow() + QStringLiteral(".zip"));
    try {
        const std::shared_ptr<DownloadService> downloads = *container->read(downloadServiceProvider);
        // Without a download service the map stays empty and attachments are looked for in their
        // other places.
        if (downloads) {
            auto listing = downloads->listDownloadItems();
            const QList<DownloadItem> items = co_await std::move(listing);
            // Names are the keys, so of two downloads with the same name the later one in the list
            // is used.
            for (const DownloadItem& item : items)
                if (!item.localPath.isEmpty()) job.downloadedFiles.insert(item.fileName, item.localPath);
        }
        ArchiveExportRequest& request = job.request;
        request.appVersion = archiveAppVersion();
        request.cancel = token;
        request.sources = sources;
        request.exportTime = (*container->read(clockProvider))->now().toLocalTime();
        request.stagingFolder = staging;
        request.offeredCount = offeredCount;
        request.ownerUserId = ownerId;
        request.outputPath = output;
        // The next state starts as a copy of the current one, so the fields not set here carry
        // over. The unit of done and total changes with the phase: chats for text, attachments for
        // media, steps for packing.
        request.onProgress = [this, alive](const ArchiveExportProgress& progress) {
            if (!alive) return;
            ArchiveTaskState next = state();
            next.currentTitle = progress.currentTitle;
            next.done = progress.done;
            next.total = progress.total;
            next.exportPhase = progress.phase;
            next.fraction = progress.fraction();
            setState(std::move(next));
        };
        const ArchiveExportRunner run = *container->read(archiveExportRunnerProvider);
        auto exporting = run(std::move(job));
        outcome = co_await std::move(exporting);

        const ArchiveManifest& manifest = outcome->manifest;
        const std::optional<QString> singleTitle =
            sources.size() == 1 ? std::optional<QString>(sources.first().displayTitle) : std::nullopt;
        // The name is built only now because its chat count and dates come from the manifest,
        // which the export fills in.
        const QString name = archiveFileName(manifest.conversationCount, manifest.firstEmittedAt, manifest.lastEmittedAt,
                                             ownerId, manifest.scope, singleTitle);
        // The container goes with the controller: nothing can land once the application is closing.
        if (!alive) throw AppException(QStringLiteral("closed"));
        // The import is awaited before the clean-up below, which deletes the zip it reads from.
        auto landing = container->read(downloadsProvider).importFile(outcome->zipPath, name);
        landedPath = co_await std::move(landing);
        if (alive) container->read(downloadsUnseenProvider).markLanded();
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached after success and failure alike. If the listing or the runner fails early, one or
    // both paths may not exist.
    removeArchiveWorkQuietly(staging);
    removeArchiveWorkQuietly(output);
    if (!alive) co_return;

    // A cancelled export arrives here as an exception too, since the exporter throws on
    // cancellation.
    if (failure) {
        finish(stoppedArchiveTask(failure));
        co_return;
    }
    ArchiveTaskState done;
    done.phase = ArchiveTaskPhase::done;
    // The last progress report counted packing steps, so both numbers are set back to chats.
    done.done = done.total = sources.size();
    done.exportOutcome = std::make_shared<const ArchiveExportOutcome>(*outcome);
    done.landedPath = landedPath;
    finish(std::move(done));
}

}  // namespace ostrel
