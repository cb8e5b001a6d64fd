/*
 * Adds picked files to a chat's composer draft up to a cap, and packs picked folders into zip
 * archives that enter the draft by the same route. Batches for one chat wait in a shared queue,
 * and inside a batch the folders are packed one after another while progress is published for the
 * composer. The container can be disposed and the page can close during packing, so both are
 * checked after the wait, before a result is used.
 */
#include "app/features/chat/logic/attachment_staging.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/utils/time_labels.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/framework/async/turn_queue.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>

namespace ostrel {

namespace {

// The finished archive may take 100 MiB (100 * 1024 * 1024), the source files 1 GiB.
constexpr qint64 maxArchiveBytes = 104857600;
constexpr qint64 maxSourceBytes = 1073741824;

/// One packing queue per chat: a chat's batches take turns in the order they were queued.
QHash<QString, std::shared_ptr<TurnQueue>>& zipQueues() {
    // The map is keyed by chat id alone and lives as long as the process, so batches started from
    // different pages of one chat meet in the same queue.
    static QHash<QString, std::shared_ptr<TurnQueue>> queues;
    return queues;
}

void showSnack(ProviderContainer& container, const PageContext& page, const QString& text, AppSnackType type) {
    // Without a snack service the notice is dropped silently.
    if (auto snacks = *container.read(appSnackServiceProvider)) snacks->showAppSnack(page.widget, text, type);
}

void publishProgress(ProviderContainer& container, const QString& chatId, std::optional<ComposerZipProgress> value) {
    container.set(chatComposerZipProgressProvider(chatId), std::move(value));
}

QCoro::Task<void> runBatch(ProviderContainer* container, PageContext page, QString chatId, QList<PickedFileHandle> folders) {
    const std::shared_ptr<FileArchiver> archiver = *container->read(fileArchiverProvider);
    const QString batchId = QString::number((*container->read(clockProvider))->nowMs());
    const QString baseFolder = AppPaths::privateTempDir();
    const AppLocalizations& texts = activeAppLocalizations();
    // Progress reports may come from the packer's worker: they are applied on this thread, and
    // dropped once the batch is over.
    auto progressContext = std::make_shared<QObject>();
    int skipped = 0;

    for (int i = 0; i < folders.size(); ++i) {
        // cleanPath removes a trailing slash, after which fileName would be empty: "/tmp/photos/"
        // gives "photos".
        const QString name = QFileInfo(QDir::cleanPath(folders[i].path)).fileName();
        // Each folder gets its own token, which also identifies the progress entry that belongs to
        // it.
        auto token = std::make_shared<ZipCancelToken>();
        publishProgress(*container, chatId, ComposerZipProgress{name, 0, -1, i + 1, int(folders.size()), token});
        if (!archiver) {
            // Leaving the loop, unlike returning, still reaches the code that clears the progress
            // entry.
            if (!page.mounted()) break;
            showSnack(*container, page, texts.chatFolderZipFailed(name), AppSnackType::error);
            continue;
        }
        const QString archiveName = archiver->zipFileNameFor(name);
        // The index keeps folders with equal names apart: the third folder of batch 1700 uses
        // "1700/2".
        const QString outputPath =
            archiver->zipOutputPath(archiveName, batchId + QLatin1Char('/') + QString::number(i), baseFolder);

        ZipOptions options;
        options.cancel = *token;
        options.maxSourceBytes = maxSourceBytes;
        // The context is captured weakly so that a callback kept by the packer does not prolong
        // it; once the batch has ended, lock() returns null and the report is dropped.
        options.onProgress = [container, chatId, token, context = std::weak_ptr<QObject>(progressContext)](int packed,
                                                                                                          int total) {
            const std::shared_ptr<QObject> alive = context.lock();
            if (!alive) return;
            QMetaObject::invokeMethod(alive.get(), [container, chatId, token, packed, total] {
                if (container->isDisposed()) return;
                const auto current = *container->read(chatComposerZipProgressProvider(chatId));
                // Tokens are compared by pointer, so a late report for an earlier folder cannot
                // overwrite the entry of the current one, nor revive a cleared entry.
                if (!current || current->cancelToken != token) return;
                publishProgress(*container, chatId, current->copyWith(packed, total));
            });
        };

        std::optional<ZipResult> result;
        std::optional<ZipRejection> rejection;
        bool cancelled = false;
        bool failed = false;
        // The handlers only record the outcome; it is acted on below, once the container is known
        // to be alive.
        try {
            auto zipping = archiver->createZip(maxArchiveBytes, outputPath, QStringList{folders[i].path}, options);
            result = co_await std::move(zipping);
        } catch (const ZipCancelledException&) {
            cancelled = true;
        } catch (const ZipRejectedException& rejected) {
            rejection = rejected.reason();
        } catch (...) {
            failed = true;
        }
        // This must come before every other step, since the snacks, the draft and the progress
        // entry all go through the container.
        if (container->isDisposed()) co_return;
        // Cancelling skips just this folder, without a snack, and the batch goes on with the next.
        if (cancelled) continue;
        // With the page gone, a finished archive is not staged and the remaining folders are not
        // packed.
        if (!page.mounted()) break;
        if (result) {
            skipped += result->skippedEntries;
            // The packer may name the file it wrote; the requested path is used when it does not.
            const QString archivePath = result->archivePath.isEmpty() ? outputPath : result->archivePath;
            // The draft may have filled up during packing, so the archive is subject to the cap at
            // this moment.
            const bool truncated = stageComposerAttachments(
                *container, chatId, {PickedFileHandle{archivePath, QFileInfo(archivePath).fileName()}});
            if (truncated) showSnack(*container, page, texts.chatAttachmentCapNotice(attachmentStagingCap), AppSnackType::info);
        } else if (rejection) {
            switch (*rejection) {
            case ZipRejection::sourceTooLarge:
                showSnack(*container, page, texts.chatFolderZipTooLarge(name, formatFileSize(maxSourceBytes)),
                          AppSnackType::warning);
                break;
            case ZipRejection::resultTooLarge:
                showSnack(*container, page, texts.chatFolderZipResultTooLarge(name, formatFileSize(maxArchiveBytes)),
                          AppSnackType::warning);
                break;
            case ZipRejection::empty:
                showSnack(*container, page, texts.chatFolderZipEmpty(name), AppSnackType::warning);
                break;
            }
        } else if (failed) {
            showSnack(*container, page, texts.chatFolderZipFailed(name), AppSnackType::error);
        }
    }
    if (container->isDisposed()) co_return;
    // Reached after a break too, so the composer does not keep showing a batch that has stopped.
    publishProgress(*container, chatId, std::nullopt);
    if (skipped > 0 && page.mounted())
        showSnack(*container, page, texts.chatFolderZipSkipped(skipped), AppSnackType::info);
}

}  // namespace

AttachmentStagePlan planAttachmentStage(const QList<PickedFileHandle>& current, const QList<PickedFileHandle>& incoming) {
    // With 2 places left and 5 incoming files, the first 2 are appended and truncated is true;
    // with no place left the draft comes back unchanged.
    const qsizetype room = attachmentStagingCap - current.size();
    if (room <= 0) return {!incoming.isEmpty(), current};
    QList<PickedFileHandle> next = current;
    next.append(incoming.mid(0, std::min(room, incoming.size())));
    return {incoming.size() > room, next};
}

bool stageComposerAttachments(ProviderContainer& container, const QString& chatId, const QList<PickedFileHandle>& incoming) {
    if (incoming.isEmpty()) return false;
    const auto& provider = chatComposerAttachmentDraftProvider(chatId);
    const QList<PickedFileHandle> current = *container.read(provider);
    AttachmentStagePlan plan = planAttachmentStage(current, incoming);
    // A full draft is not set again, so its watchers are not notified for nothing.
    if (plan.next.size() > current.size()) container.set(provider, std::move(plan.next));
    return plan.truncated;
}

void stageAttachmentsWithNotice(ProviderContainer& container, const PageContext& page, const QString& chatId,
                                const QList<PickedFileHandle>& incoming) {
    // Staging comes first, so the files stay in the draft even when the page is gone and no notice
    // can be shown.
    if (!stageComposerAttachments(container, chatId, incoming) || !page.mounted()) return;
    showSnack(container, page, activeAppLocalizations().chatAttachmentCapNotice(attachmentStagingCap),
              AppSnackType::info);
}

QCoro::Task<void> zipAndStageFolders(ProviderContainer& container, PageContext page, QString chatId,
                                     QList<PickedFileHandle> folders) {
    if (folders.isEmpty()) co_return;
    ProviderContainer* owner = &container;
    std::shared_ptr<TurnQueue>& slot = zipQueues()[chatId];
    if (!slot) slot = std::make_shared<TurnQueue>(QCoreApplication::instance());
    // A copy of the pointer is needed across the waits: another chat's insert can rehash the map
    // and leave the slot reference dangling.
    const std::shared_ptr<TurnQueue> queue = slot;
    // QCoro tasks start eagerly, so the place in the queue is requested during the call itself, in
    // the order of the calls.
    auto waiting = queue->wait();
    co_await waiting;
    // Declared outside the try, the turn lasts until the coroutine ends and so covers the whole
    // batch, failed or not.
    const TurnQueue::Turn turn(*queue);
    try {
        auto batch = runBatch(owner, std::move(page), std::move(chatId), std::move(folders));
        co_await batch;
    } catch (...) {
        // One failed batch must never hold up the chat's later ones.
    }
}

}  // namespace ostrel
