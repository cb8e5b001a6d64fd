/*
 * Drives one restore from a zip to stored messages and maps its course onto the task state. start
 * picks the chosen entries, opens the database, then hands a job to the runner read from a
 * provider, which by default wires the importer to the receiver, the stored-id lookup, chat row
 * creation and the downloads folder. Progress flows back through a callback into the state, and
 * afterwards the downloads and the affected chats are refreshed. The controller may be destroyed
 * during any await, so its alive token is tested before its state is touched again.
 */
#include "app/features/chat_archive/logic/archive_import_controller.h"

#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/logic/archive_task_state.h"
#include "app/features/chat_archive/logic/archive_exporter.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/framework/state/providers.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/time/time_providers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace ostrel {

namespace {

/// Copies a restored attachment into the downloads folder; any failure leaves it out.
QCoro::Task<std::optional<QString>> copyIntoDownloads(std::shared_ptr<DownloadService> downloads, QString source,
                                                      QString fileName) {
    try {
        auto importing = downloads->importLocalFile(std::move(source), std::move(fileName));
        // Awaited inside the try, so that a failure during the copy becomes nullopt too; the
        // importer then drops that attachment and still restores its message.
        co_return co_await std::move(importing);
    } catch (...) {
        co_return std::nullopt;
    }
}

// The entry is taken by value: it lives in this coroutine's frame until the row call has finished.
QCoro::Task<void> ensureEntryRow(DatabaseHandle db, ArchiveConversationEntry entry, qint64 nowMs) {
    auto ensuring = ensureChatRow(std::move(db), entry.avatarUrl, entry.chatId, entry.title, entry.type, nowMs);
    co_await std::move(ensuring);
}

/// The importer over the history-sync receiver, the message store and the downloads folder.
ArchiveImportRunner storeImportRunner(ProviderContainer* container) {
    // The services are read from the container when a restore runs, not when the runner is built.
    return [container](ArchiveImportJob job) -> QCoro::Task<ArchiveImportOutcome> {
        const std::shared_ptr<DownloadService> downloads = *container->read(downloadServiceProvider);
        QString downloadsFolder;
        if (downloads) {
            auto locating = downloads->downloadDirPath();
            downloadsFolder = co_await std::move(locating);
        }
        const std::shared_ptr<HistorySyncReceiver> receiver = job.receiver;
        const DatabaseHandle db = job.db;
        QHash<QString, ArchiveConversationEntry> entries;
        for (const ArchiveConversationEntry& entry : job.entries) entries.insert(entry.chatId, entry);

        ArchiveImportServices services;
        services.onMessage = [receiver](const HistorySyncMessage& message) { return receiver->onMessage(message); };
        ArchiveMediaStore copy = [downloads](QString source, QString, QString fileName) {
            return copyIntoDownloads(downloads, std::move(source), std::move(fileName));
        };
        // With no download service the store stays empty, and the importer restores the messages
        // without their attachments. Otherwise a file of the same cleaned name, size and SHA-256
        // is reused, so repeating a restore adds no second copy.
        services.storeMedia = downloads ? archiveMediaStoreReusing(downloadsFolder, std::move(copy)) : ArchiveMediaStore{};
        services.storedMessageIds = [db](QStringList ids) { return archiveStoredMessageIds(db, std::move(ids)); };
        services.prepareChat = [db, entries, clock = *container->read(clockProvider)](QString chatId) {
            ArchiveConversationEntry entry = entries.value(chatId);
            // An id without an entry yields a default one, so the id is set here to give the row
            // its key.
            entry.chatId = chatId;
            return ensureEntryRow(db, std::move(entry), clock->nowMs());
        };
        ArchiveImporter importer(std::move(services));
        auto importing = importer.importArchive(std::move(job.request));
        co_return co_await std::move(importing);
    };
}

}  // namespace

const Provider<ArchiveImportRunner> archiveImportRunnerProvider{
    QStringLiteral("archiveImportRunnerProvider"), [](Ref& ref) { return storeImportRunner(&ref.container()); }};

ChatArchiveImportController::ChatArchiveImportController(Ref ref, std::shared_ptr<Scheduler> scheduler)
    : ArchiveTaskController(std::move(ref), std::move(scheduler)) {}

ChatArchiveImportController::~ChatArchiveImportController() = default;

QCoro::Task<void> ChatArchiveImportController::start(QSet<QString> chatIds, QList<ArchiveConversationEntry> entries,
                                                     QString zipPath) {
    if (state().phase == ArchiveTaskPhase::running || chatIds.isEmpty()) co_return;
    ProviderContainer* container = &ref().container();
    if (container->read(syncBusyKindProvider)->has_value()) co_return;
    const AliveToken alive = aliveToken();

    QList<ArchiveConversationEntry> chosen;
    qint64 expected = 0;
    for (const ArchiveConversationEntry& entry : entries) {
        if (!chatIds.contains(entry.chatId)) continue;
        chosen.append(entry);
        expected += entry.messageCount;
    }
    // No await lies between the guard above and the running state, so a second start finds the
    // phase running and returns.
    const ZipCancelToken token = beginRun();
    ArchiveTaskState running;
    running.phase = ArchiveTaskPhase::running;
    running.total = expected;
    setState(running);

    // A failed opening leaves db null, which ends the task below as no-session.
    DatabaseHandle db;
    try {
        auto opening = container->future(appDatabaseProvider);
        db = co_await std::move(opening);
    } catch (...) {
    }
    if (!alive) co_return;
    const std::shared_ptr<HistorySyncReceiver> receiver = *container->read(historySyncReceiverProvider);
    if (!db || !receiver) {
        finish(failedArchiveTask(QStringLiteral("no-session")));
        co_return;
    }

    const QString extraction = QDir(archiveWorkFolder())
                                   .filePath(QStringLiteral("chat_archive_import_") +
                                             QString::number(QDateTime::currentMSecsSinceEpoch() * 1000));
    std::exception_ptr failure;
    ArchiveImportOutcome outcome;
    try {
        ArchiveImportJob job;
        job.db = db;
        job.receiver = receiver;
        job.entries = chosen;
        job.request.cancel = token;
        job.request.chatIds = chatIds;
        job.request.expected = expected;
        job.request.extractionFolder = extraction;
        job.request.zipPath = zipPath;
        // Works on a copy of the current state, so only the two counts change. Messages already
        // stored count as progress too.
        job.request.onProgress = [this, alive](qint64 imported, qint64 total) {
            if (!alive) return;
            ArchiveTaskState next = state();
            next.done = imported;
            next.total = total;
            setState(std::move(next));
        };
        // The runner must stay a local until the await ends: its coroutine reads the captured
        // container through this closure.
        const ArchiveImportRunner run = *container->read(archiveImportRunnerProvider);
        auto importing = run(std::move(job));
        outcome = co_await std::move(importing);
        const QSet<QString> restored = receiver->takeTouchedChatIds();
        if (alive) {
            auto refreshing = container->read(downloadsProvider).refresh();
            co_await std::move(refreshing);
        }
        // The restored messages were written behind the open room and the chat list.
        if (alive) {
            auto showing = refreshChatsStoredBehindViews(*container, restored);
            co_await std::move(showing);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs before the alive check, so the folder goes even when the controller has. The importer
    // deletes it itself; this covers a failure before it ran, or another runner.
    removeArchiveWorkQuietly(extraction);
    if (!alive) co_return;

    if (failure) {
        // A cancelled restore arrives here as well, as the importer's ArchiveImportCancelled.
        finish(stoppedArchiveTask(failure));
        co_return;
    }
    ArchiveTaskState done;
    done.phase = ArchiveTaskPhase::done;
    // Only newly stored messages count here: with 150 expected and 40 already present, progress
    // reaches 150 but the final state says 110 of 150.
    done.done = outcome.imported;
    done.total = expected;
    done.importOutcome = std::make_shared<const ArchiveImportOutcome>(outcome);
    finish(std::move(done));
}

}  // namespace ostrel
