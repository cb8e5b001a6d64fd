/*
 * The constructor collects provider overrides, builds a container from them and then signs a user
 * in. The overrides put scripted coroutines where the export and import runners go, and those
 * coroutines share one script and one fake scheduler with the test. A test starts a task through a
 * controller; the runner notes the request's paths in the script and parks on fake time, and the
 * test then cancels, alters the script or moves time on. Overrides can only come in through the
 * constructor, while script fields count from the moment the coroutine reads them.
 */
#pragma once

// A signed-in user with a database, a downloads folder on disk and fake time, with the archive
// controllers installed as the application installs them. The exporter and the importer are
// scripted: each reports progress, waits a second of fake time and then finishes, so a test can
// act while a task runs.
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/features/chat_archive/logic/archive_export_controller.h"
#include "app/features/chat_archive/logic/archive_import_controller.h"
#include "app/features/chat_archive/logic/archive_task_state.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/main/app_overrides.h"
#include "app/main/chat_archive_install.h"
#include "tests/core/db/db_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <memory>

namespace ostrel::test {

using namespace std::chrono_literals;

/// What the scripted exporter and importer saw and are told to do.
struct ArchiveScript {
    // Must stay the first member: the fixture initialises the script by position with the
    // scheduler alone, and the other fields keep their defaults.
    std::shared_ptr<FakeScheduler> scheduler;
    // Counted as a run starts, so cancelled and failed runs are included.
    int exports = 0;
    int imports = 0;
    // The paths of the latest run. They stay set after a cancellation or failure, so a test can
    // look at what is left on disk.
    QString stagingFolder;
    QString outputPath;
    QString extractionFolder;
    qint64 expiredMedia = 2;
    /// Thrown by the export instead of finishing.
    std::optional<QString> exportFailure;
};

// Takes the job by value so that it lives in the coroutine frame across the waits; the script is a
// bare pointer and has to outlive the task. Text progress comes at 0 s, media progress at 1 s, and
// the result or the scripted failure at 2 s.
inline QCoro::Task<ArchiveExportOutcome> scriptedExport(ArchiveScript* script, ArchiveExportJob job) {
    ArchiveExportRequest request = std::move(job.request);
    ++script->exports;
    script->stagingFolder = request.stagingFolder;
    script->outputPath = request.outputPath;
    // Created here but not removed on any way out, whether the run succeeds, is cancelled or
    // fails.
    QDir().mkpath(request.stagingFolder);
    // Reads the first source's title, so a request needs at least one source.
    request.onProgress({ArchiveExportPhase::text, 0, request.sources.size(), request.sources.first().title});
    co_await script->scheduler->sleep(1s);
    // The sleep does not watch the token: a cancellation at 0.3 s is noticed when the sleep ends
    // at 1 s.
    if (request.cancel.isCancelled()) throw ArchiveExportCancelled();
    // The total of 7 equals the manifest's 5 included plus the default 2 expired; changing
    // expiredMedia does not change it.
    request.onProgress({ArchiveExportPhase::media, 6, 7, QString()});
    co_await script->scheduler->sleep(1s);
    if (request.cancel.isCancelled()) throw ArchiveExportCancelled();
    // Read only after both waits, so a test may set it while the export runs. Cancellation is
    // checked first and wins over it.
    if (script->exportFailure) throw AppException(*script->exportFailure);
    // Reached only by a run that succeeds. The content is ten bytes of plain text, not a readable
    // archive.
    QFile zip(request.outputPath);
    zip.open(QIODevice::WriteOnly);
    zip.write("PK-archive");
    zip.close();
    ArchiveManifest manifest;
    manifest.ownerUserId = request.ownerUserId;
    manifest.exportedAt = request.exportTime.toMSecsSinceEpoch();
    manifest.scope = archiveScopeOf(request.sources.size(), request.offeredCount);
    manifest.conversationCount = request.sources.size();
    // From here on the figures do not depend on the request; the expired count comes from the
    // script.
    manifest.messageCount = 12;
    manifest.firstEmittedAt = 1767225600000;
    manifest.lastEmittedAt = 1767312000000;
    manifest.mediaIncluded = 5;
    manifest.mediaExpired = script->expiredMedia;
    co_return ArchiveExportOutcome{request.outputPath, manifest};
}

// One wait and one cancellation check, so an import lasts 1 s of fake time against the export's 2
// s. It reports 1 item before the wait and all expected items after it.
inline QCoro::Task<ArchiveImportOutcome> scriptedImport(ArchiveScript* script, ArchiveImportJob job) {
    ArchiveImportRequest request = std::move(job.request);
    ++script->imports;
    script->extractionFolder = request.extractionFolder;
    QDir().mkpath(request.extractionFolder);
    request.onProgress(1, request.expected);
    co_await script->scheduler->sleep(1s);
    if (request.cancel.isCancelled()) throw ArchiveImportCancelled();
    request.onProgress(request.expected, request.expected);
    co_return ArchiveImportOutcome{request.expected, request.chatIds.size(), request.expected};
}

// For "Bob" the display title becomes "Chat history with Bob", which lets an assertion tell the
// two titles apart.
inline ArchiveChatSource chatSource(const QString& chatId, const QString& title) {
    ArchiveChatSource source;
    source.chatId = chatId;
    source.type = QStringLiteral("direct");
    source.title = title;
    source.displayTitle = QStringLiteral("Chat history with ") + title;
    return source;
}

// Member order matters: the paths need the folder, and the container, declared last, is destroyed
// first, while the script and the download service it points to still exist. The overrides hold
// this object's address, so it must not be moved.
struct ArchiveTasksFixture {
    QTemporaryDir dir;
    ArchiveScript script{std::make_shared<FakeScheduler>()};
    // Both paths are copied in as values. downloadsFolder() builds the "Downloads" path again, so
    // the two names have to agree.
    std::shared_ptr<DownloadService> downloads = std::make_shared<DownloadService>(DownloadService::Dependencies{
        .defaultDir = [d = dir.filePath(QStringLiteral("Downloads"))] { return d; },
        .tempDir = dir.filePath(QStringLiteral("cache"))});
    std::unique_ptr<ProviderContainer> container;

    /// Without `withDatabase` nobody's store is open, as before a sign-in completes.
    explicit ArchiveTasksFixture(std::vector<Override> extra = {}, bool withDatabase = true) {
        std::vector<Override> overrides = chatArchiveOverrides();
        // The same object the script holds: code under test waits on it and the test drives it.
        overrides.push_back(schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(script.scheduler)));
        overrides.push_back(appDatabaseProvider.overrideWithValue(withDatabase ? DatabaseHandle(databaseIn(dir.filePath("db")))
                                                                               : DatabaseHandle{}));
        overrides.push_back(downloadServiceProvider.overrideWithValue(downloads));
        overrides.push_back(downloadsProvider.overrideWith([this](Ref& ref) {
            return std::make_unique<DownloadsNotifier>(ref, downloads, script.scheduler, [](const QString&) {});
        }));
        ArchiveScript* scripted = &script;
        overrides.push_back(archiveExportRunnerProvider.overrideWithValue(
            ArchiveExportRunner([scripted](ArchiveExportJob job) { return scriptedExport(scripted, std::move(job)); })));
        overrides.push_back(archiveImportRunnerProvider.overrideWithValue(
            ArchiveImportRunner([scripted](ArchiveImportJob job) { return scriptedImport(scripted, std::move(job)); })));
        for (Override& more : extra) overrides.push_back(std::move(more));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Set even when withDatabase is false, so a test can have a user id without an open store.
        setCurrentUserId(*container, QStringLiteral("u-owner-7f3a"));
    }

    ChatArchiveExportController& exporter() { return *chatArchiveExportController(*container); }
    ChatArchiveImportController& importer() { return *chatArchiveImportController(*container); }
    const ArchiveTaskState& exportState() { return exporter().state(); }
    const ArchiveTaskState& importState() { return importer().state(); }
    QString downloadsFolder() const { return dir.filePath(QStringLiteral("Downloads")); }
    // Looks at plain files directly in the folder, and gives an empty list while the folder does
    // not exist.
    QStringList landedFiles() const { return QDir(downloadsFolder()).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    QList<SyncActivityKind> listedKinds() {
        QList<SyncActivityKind> kinds;
        for (const SyncActivity& activity : *container->read(activeSyncActivitiesProvider)) kinds.append(activity.kind);
        return kinds;
    }
    /// Lets the task run until it waits on fake time (or ends).
    void settle() { script.scheduler->flush(); }
};

}  // namespace ostrel::test
