/*
 * Merges two sources into one list: transfers held in memory, keyed by id in m_transient and
 * ordered by m_order, and the files found by the last folder scan. download() reserves a partial
 * and hands over to runTransfer(), which resume() enters as well; once the bytes are complete the
 * partial is landed, the entry dropped and the folder scanned again. pause() and cancel() only ask
 * a running transfer to stop, and runTransfer() settles the outcome as it unwinds. refresh() and
 * runTransfer() check an alive token after suspending, because the notifier may be gone by then.
 */
#include "app/features/downloads/logic/downloads_notifier.h"

#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/features/downloads/logic/downloads_unseen_notifier.h"
#include "app/features/downloads/logic/sticker_suggestion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace ostrel {

namespace {

/// Progress reaches the list at most once per this many bytes, so rows rebuild rarely.
constexpr qint64 kDownloadPublishStep = 102400;

}  // namespace

// One entry of the list that is not yet a finished file. It is held by shared pointer so that a
// running coroutine can go on using it after removeTransient() has dropped it from the map.
struct DownloadsNotifier::Transfer {
    DownloadItem item;
    // The folder the partial was reserved in, kept per transfer because changeDirectory() may
    // switch folders while this one is still running or paused.
    QString dir;
    PartialDownload partial;
    // Null until runTransfer() starts, so anything that stops a transfer has to test it first.
    std::shared_ptr<TransferControl> control;
    // The byte count at the last publish caused by progress; the publish step is measured from
    // here.
    qint64 lastReported = 0;
    // Tells a cancel from a pause, which both end the transfer with TransferStopped.
    bool cancelRequested = false;
};

DownloadsNotifier::DownloadsNotifier(Ref ref, std::shared_ptr<DownloadService> service,
                                     std::shared_ptr<Scheduler> scheduler, LandingHook onLanded)
    : Notifier(std::move(ref)),
      m_service(std::move(service)),
      m_scheduler(std::move(scheduler)),
      m_onLanded(std::move(onLanded)) {
    // Without a service the refresh returns at once and the list stays empty.
    fireAndForget(refresh(), QStringLiteral("downloads.refresh"));
}

// Stops what is still running. The coroutines then unwind with a dead alive token and leave their
// partials on disk, where a later scan can find them and list them as paused.
DownloadsNotifier::~DownloadsNotifier() {
    for (const auto& transfer : std::as_const(m_transient))
        if (transfer->control) transfer->control->stop();
}

DownloadService& DownloadsNotifier::requireService() const {
    if (!m_service) throw AppException(QStringLiteral("downloads are not available"));
    return *m_service;
}

void DownloadsNotifier::publish() {
    QList<DownloadItem> next;
    next.reserve(m_order.size() + m_files.size());
    // m_order runs from oldest to newest, so it is walked backwards. Each id in it must have an
    // entry in m_transient, as the looked-up pointer is dereferenced unchecked.
    for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) next.append(m_transient.value(*it)->item);
    next.append(m_files);
    setState(std::move(next));
}

// Keeps the map and the order list in step. It does not publish: the caller does so once its other
// changes are made.
void DownloadsNotifier::removeTransient(const QString& id) {
    m_transient.remove(id);
    m_order.removeAll(id);
}

QCoro::Task<void> DownloadsNotifier::refresh() {
    if (!m_service) co_return;
    const AliveToken alive = aliveToken();
    // Iterates over a copy, because removeTransient() changes m_order. Failed entries last only
    // until the next refresh, while paused and running ones stay.
    for (const QString& id : QStringList(m_order))
        if (m_transient.value(id)->item.status == DownloadStatus::failed) removeTransient(id);
    auto resolving = m_service->currentDirPath();
    const QString dir = co_await std::move(resolving);
    if (!alive) co_return;
    // Scans run on a worker and may finish out of order: only the latest one is published.
    const quint64 generation = ++m_refreshGeneration;
    auto scanning = m_service->scanFolder();
    DownloadFolderScan scan = co_await std::move(scanning);
    // A refresh that drew number 4 drops its result if another drew 5 while it was scanning; the
    // newer one publishes instead.
    if (!alive || generation != m_refreshGeneration) co_return;
    m_files = std::move(scan.files);
    // A partial nobody holds was left by a pause of an earlier run or by a killed process.
    for (const PartialDownload& partial : scan.partials) {
        // A transfer of this run may have landed while the folder was read.
        if (!QFileInfo::exists(partial.partialPath) || !m_service->claim(dir, partial.finalName)) continue;
        auto transfer = std::make_shared<Transfer>();
        transfer->dir = dir;
        transfer->partial = partial;
        const QString id = QStringLiteral("dl-") + QString::number(m_seq++);
        // Listed as paused and not started: resume() sends it through runTransfer(), which takes
        // the offset and validator from the partial stored above.
        transfer->item = DownloadItem{.id = id,
                                      .fileName = partial.fileName,
                                      .status = DownloadStatus::paused,
                                      .url = partial.url,
                                      .receivedBytes = partial.receivedBytes,
                                      .totalBytes = partial.totalBytes};
        m_transient.insert(id, transfer);
        m_order.append(id);
    }
    publish();
}

// The entry is published before the first suspension, so the row shows while the folder is still
// being resolved. Errors are both recorded on the entry and rethrown to the caller.
QCoro::Task<QString> DownloadsNotifier::download(QString url, QString fileName) {
    DownloadService& service = requireService();
    const AliveToken alive = aliveToken();
    const QString id = QStringLiteral("dl-") + QString::number(m_seq++);
    auto transfer = std::make_shared<Transfer>();
    transfer->item = DownloadItem{.id = id, .fileName = fileName, .status = DownloadStatus::downloading, .url = url};
    m_transient.insert(id, transfer);
    m_order.append(id);
    publish();
    try {
        auto resolving = service.currentDirPath();
        transfer->dir = co_await std::move(resolving);
        if (!alive) throw TransferStopped();
        transfer->partial = service.reservePartial(transfer->dir, fileName, url);
        // The sidecar is written before any byte arrives, so the partial can be recognised by a
        // later scan even if the process dies early.
        service.writeSidecar(transfer->dir, transfer->partial);
    } catch (const TransferStopped&) {
        throw;
    } catch (const std::exception& error) {
        if (alive && m_transient.contains(id)) {
            transfer->item.status = DownloadStatus::failed;
            transfer->item.errorMessage = QString::fromUtf8(error.what());
            publish();
        }
        throw;
    }
    // A cancel that came while the folder was being resolved found no control to stop and could
    // only set the flag. It has to be honoured here, because runTransfer() clears the flag.
    if (transfer->cancelRequested) {
        service.discardPartial(transfer->dir, transfer->partial);
        removeTransient(id);
        publish();
        throw TransferStopped();
    }
    auto running = runTransfer(id);
    co_return co_await std::move(running);
}

// Runs one attempt, first or resumed, for an entry that must exist and already have its partial
// reserved; m_service must be set too. It returns the final path or rethrows after bringing the
// entry, the partial and the sidecar in line with how the attempt ended.
QCoro::Task<QString> DownloadsNotifier::runTransfer(QString id) {
    const AliveToken alive = aliveToken();
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    DownloadService& service = *m_service;
    // A resumed entry still holds the control its pause has stopped, so each attempt gets a new
    // one.
    transfer->control = std::make_shared<TransferControl>();
    transfer->cancelRequested = false;
    transfer->item.status = DownloadStatus::downloading;
    transfer->item.errorMessage.reset();
    // Counts the publish step from the bytes already there: a resume at 500000 next publishes at
    // 602400, not on its first chunk.
    transfer->lastReported = transfer->item.receivedBytes;
    publish();

    // The callbacks take a raw pointer; the shared pointer in this coroutine's frame keeps the
    // entry alive while the transfer is awaited.
    Transfer* t = transfer.get();
    TransferRequest request{
        .url = t->item.url,
        .path = t->partial.partialPath,
        .resumeFrom = t->partial.receivedBytes,
        .validator = t->partial.validator,
        .expectedTotal = t->partial.totalBytes,
        .onProgress =
            [this, alive, t](qint64 received, qint64 total) {
                if (!alive) return;
                // An unknown total is shown as 0.
                const qint64 known = total > 0 ? total : 0;
                t->item.receivedBytes = received;
                t->item.totalBytes = known;
                // The counts above are updated on each call, but the list is published only after
                // a full step or at the end: from 0, 102399 bytes publish nothing and 102400 do. A
                // file smaller than one step still publishes when its known total is reached.
                if ((total > 0 && received >= total) || received - t->lastReported >= kDownloadPublishStep) {
                    t->lastReported = received;
                    publish();
                }
            },
        .onHeaders =
            [&service, t](qint64 total, QByteArray validator, bool) {
                // Total and validator are saved as soon as the headers arrive, so an attempt cut
                // short later can be continued with them.
                t->partial.totalBytes = total;
                t->partial.validator = std::move(validator);
                service.writeSidecar(t->dir, t->partial);
            },
        .control = transfer->control};
    try {
        auto transferring = transferUrlToFile(*m_scheduler, std::move(request));
        co_await std::move(transferring);
    } catch (const TransferStopped&) {
        // With the notifier gone there is no list to update, and the partial is left as it is.
        if (!alive) throw;
        // The size on disk, not the last reported progress, is what the next ranged request has to
        // start from.
        t->partial.receivedBytes = QFileInfo(t->partial.partialPath).size();
        t->item.receivedBytes = t->partial.receivedBytes;
        if (t->cancelRequested) {
            service.discardPartial(t->dir, t->partial);
            removeTransient(id);
        } else {
            t->item.status = DownloadStatus::paused;
            service.writeSidecar(t->dir, t->partial);
        }
        publish();
        throw;
    } catch (const std::exception& error) {
        if (!alive) throw;
        // Only a network failure on a server that accepts ranges becomes a pause. Any other error,
        // including one that is not a TransferFailed, discards the partial, and retry() then
        // starts from zero.
        const auto* failed = dynamic_cast<const TransferFailed*>(&error);
        t->item.errorMessage = QString::fromUtf8(error.what());
        if (failed && failed->network && failed->acceptsRanges) {
            // The server can continue it: keep what arrived for a resume.
            t->partial.receivedBytes = QFileInfo(t->partial.partialPath).size();
            t->item.receivedBytes = t->partial.receivedBytes;
            t->item.status = DownloadStatus::paused;
            service.writeSidecar(t->dir, t->partial);
        } else {
            t->item.status = DownloadStatus::failed;
            service.discardPartial(t->dir, t->partial);
        }
        publish();
        throw;
    }
    if (!alive) throw TransferStopped();
    // The entry is removed without a publish of its own; the refresh that follows publishes the
    // list with the landed file in place of the transfer row.
    const QString finalPath = service.landPartial(t->dir, t->partial);
    removeTransient(id);
    auto refreshing = refresh();
    co_await std::move(refreshing);
    // The refresh has suspended, so the notifier must be checked again before the hook is used.
    if (alive && m_onLanded) m_onLanded(finalPath);
    co_return finalPath;
}

// Applies to failed entries that have a url. The old entry goes first and download() makes a new
// one, so the list never shows both.
void DownloadsNotifier::retry(const QString& id) {
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    if (!transfer || transfer->item.status != DownloadStatus::failed || transfer->item.url.isEmpty()) return;
    const DownloadItem item = transfer->item;
    removeTransient(id);
    publish();
    // The lambda captures nothing and takes its values as parameters: a coroutine copies those
    // into its frame, whereas captures would die with the temporary lambda at the first
    // suspension.
    fireAndForget(
        [](DownloadsNotifier* self, QString url, QString name) -> QCoro::Task<void> {
            try {
                auto downloading = self->download(std::move(url), std::move(name));
                co_await std::move(downloading);
            } catch (...) {
                // The failed entry stays in the list; that is the report.
            }
        }(this, item.url, item.fileName),
        QStringLiteral("downloads.retry"));
}

// runTransfer() sets the status to downloading before it first suspends, so a second call for the
// same id is turned away here.
void DownloadsNotifier::resume(const QString& id) {
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    if (!transfer || transfer->item.status != DownloadStatus::paused || !m_service) return;
    fireAndForget(
        [](DownloadsNotifier* self, QString id) -> QCoro::Task<void> {
            try {
                auto running = self->runTransfer(std::move(id));
                co_await std::move(running);
            } catch (...) {
                // Paused or failed again: the entry shows it.
            }
        }(this, id),
        QStringLiteral("downloads.resume"));
}

// Leaves the status alone; runTransfer() sets it to paused once the transfer has really stopped
// and the partial's size is known.
void DownloadsNotifier::pause(const QString& id) {
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    if (!transfer || transfer->item.status != DownloadStatus::downloading || !transfer->control) return;
    transfer->control->stop();
}

void DownloadsNotifier::cancel(const QString& id) {
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    if (!transfer) return;
    if (transfer->item.status == DownloadStatus::downloading) {
        // The flag must be set before stop(), since runTransfer() reads it while unwinding and
        // would otherwise keep the partial as a pause.
        transfer->cancelRequested = true;
        if (transfer->control) transfer->control->stop();
        return;
    }
    dismiss(id);
}

void DownloadsNotifier::dismiss(const QString& id) {
    const std::shared_ptr<Transfer> transfer = m_transient.value(id);
    if (!transfer || transfer->item.status == DownloadStatus::downloading) return;
    // An entry that failed before its partial was reserved has no path and nothing to discard.
    if (m_service && !transfer->partial.partialPath.isEmpty()) m_service->discardPartial(transfer->dir, transfer->partial);
    removeTransient(id);
    publish();
}

QCoro::Task<void> DownloadsNotifier::deleteFile(QString path) {
    auto deleting = requireService().deleteDownload(std::move(path));
    co_await std::move(deleting);
    auto refreshing = refresh();
    co_await std::move(refreshing);
}

// Returns the path the service chose, which callers should use instead of building one from
// fileName.
QCoro::Task<QString> DownloadsNotifier::importFile(QString sourcePath, QString fileName) {
    auto importing = requireService().importLocalFile(std::move(sourcePath), std::move(fileName));
    const QString path = co_await std::move(importing);
    auto refreshing = refresh();
    co_await std::move(refreshing);
    co_return path;
}

// The old folder is looked up and its files moved before the setting changes. If the move throws,
// setCustomDir() is not reached and the old folder stays in use.
QCoro::Task<void> DownloadsNotifier::changeDirectory(QString path, QString bookmark, bool move) {
    DownloadService& service = requireService();
    auto resolving = service.currentDirPath();
    const QString current = co_await std::move(resolving);
    if (move) {
        auto moving = service.migrateFiles(current, path);
        co_await std::move(moving);
    }
    service.setCustomDir(path, bookmark);
    auto refreshing = refresh();
    co_await std::move(refreshing);
}

const Provider<std::shared_ptr<DownloadService>> downloadServiceProvider{
    QStringLiteral("downloadServiceProvider"), [](Ref& ref) {
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        // Shared with the startAccess callback below, which keeps it alive as long as the service
        // holds that callback.
        auto dirs = std::make_shared<DownloadsDirService>(bus);
        DownloadService::Dependencies deps{
            .prefs = *ref.watch(preferencesStoreProvider),
            .defaultDir = [] { return defaultDownloadDir(); },
            .startAccess = [dirs](QString bookmark) -> QCoro::Task<void> {
                auto starting = dirs->startAccess(std::move(bookmark));
                co_await std::move(starting);
            },
            // The fallback lives in the user's own cache folder, not in the shared temporary one
            // where anybody could plant files that would list as downloads.
            .tempDir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation)};
        return std::make_shared<DownloadService>(std::move(deps));
    }};

const NotifierProvider<DownloadsNotifier> downloadsProvider{
    QStringLiteral("downloadsProvider"), [](Ref& ref) {
        // The hook outlives this builder call, so it needs its own copy of the Ref. It runs after
        // awaited work, hence the mounted() check.
        Ref hookRef = ref;
        return std::make_unique<DownloadsNotifier>(ref, *ref.watch(downloadServiceProvider), *ref.watch(schedulerProvider),
                                                   [hookRef](const QString& finalPath) {
                                                       if (!hookRef.mounted()) return;
                                                       hookRef.read(downloadsUnseenProvider).markLanded();
                                                       hookRef.read(stickerSuggestionProvider).evaluate(finalPath);
                                                   });
    }};

}  // namespace ostrel
