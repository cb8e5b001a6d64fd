/*
 * Opens a viewer item in one of two ways: images go to the image window, other types to the
 * system's file opener once a local file exists. The provider's viewer picks the way and starts a
 * coroutine without waiting for it, so callers return at once. For images the shared navigator
 * supplies the paging arrows and the title, and must be set before the window is asked to open.
 * For files the in-flight set, the progress notifier and the cache work together on one fetch. The
 * container can be disposed during any wait, so it is checked again before later use.
 */
#include "app/features/viewer/logic/file_viewer.h"

#include "app/core/network/human_error.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/services/platform/image_viewer_service.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/theme/theme_context.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/features/viewer/logic/desktop_image_navigator.h"
#include "app/features/viewer/logic/open_fetch_progress.h"
#include "app/features/viewer/logic/runnable_file.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace ostrel {

namespace {

// Collects what went wrong while opening, then reveals the file and shows the message in one place
// after the try. The parameters are taken by value because nobody waits for this coroutine, and
// references to the caller's arguments could dangle after the first suspension.
QCoro::Task<void> openFileAndReport(ProviderContainer* container, PageContext page, ViewerContent content) {
    const AppLocalizations& l10n = activeAppLocalizations();
    QString snack;
    std::optional<QString> reveal;
    try {
        auto opening = openContentWithSystem(container, content);
        const SystemOpenOutcome outcome = co_await std::move(opening);
        // Tested before the result type, since a refusal also carries type error but with an empty
        // message, which would give a failure text without a reason.
        if (outcome.refused) {
            snack = l10n.downloadsRunnableRefused();
            reveal = outcome.path;
        } else if (outcome.result.type != OpenResult::Type::done) {
            snack = l10n.viewerOpenFailedWithReason(outcome.result.message);
        }
    } catch (...) {
        snack = l10n.viewerOpenFailed(humanError(std::current_exception()));
    }
    if (reveal && !container->isDisposed()) {
        auto revealing = FinderService(*container->read(methodChannelBusProvider)).revealInFinder(*reveal);
        co_await std::move(revealing);
    }
    // Checked a second time because the reveal above may have suspended too. A refusal, which set
    // reveal, shows as a warning, other failures as an error.
    if (!snack.isEmpty() && !container->isDisposed())
        showPageSnack(*container, page, snack, reveal ? AppSnackType::warning : AppSnackType::error);
}

class DesktopFileViewer final : public FileViewer {
public:
    explicit DesktopFileViewer(ProviderContainer* container) : m_container(container) {}
    void open(PageContext page, const ViewerContent& content, std::optional<ViewerCollection> collection) override {
        if (content.type == ViewerContentType::image) {
            // Has to come before the opening below, which reads the position and neighbours from
            // the navigator. Passing no collection also clears the previous one, so a single image
            // does not inherit its arrows or "2/3" suffix.
            desktopImageNavigator().reset(std::move(collection));
            const bool dark = ThemeContext::instance().brightness() == Brightness::dark;
            fireAndForget(openDesktopImageInViewer(m_container, content, dark), QStringLiteral("viewer.open_image"));
            return;
        }
        fireAndForget(openFileAndReport(m_container, std::move(page), content), QStringLiteral("viewer.open_file"));
    }

private:
    ProviderContainer* m_container;
};

/// The image disk cache's file for a resolved URL, when it is there already.
std::optional<QString> cachedImagePath(ProviderContainer* container, const QString& url) {
    if (url.isEmpty()) return std::nullopt;
    try {
        // pathFor is called on HttpFileCache, so with a different cache behind the provider the
        // cast gives null and the image counts as not cached. Nothing is fetched here.
        const auto files = std::dynamic_pointer_cast<HttpFileCache>(*container->read(fileCacheProvider));
        if (!files) return std::nullopt;
        const QString path = files->pathFor(url);
        if (!path.isEmpty() && QFileInfo(path).isFile()) return path;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Fetches the items on either side of the current one into the image cache, so that a later step
// can find a local file through cachedImagePath. At index 0 of 3 only item 1 is considered, as
// itemAt answers none for -1. Items with a local path or without an address are skipped.
void prefetchNeighbours(ProviderContainer* container) {
    for (const qsizetype offset : {-1, 1}) {
        const std::optional<ViewerContent> item = desktopImageNavigator().itemAt(offset);
        if (!item || (item->localPath && !item->localPath->isEmpty())) continue;
        const QString url = Env::resolveFileUrl(item->url);
        if (url.isEmpty()) continue;
        // The work is posted for later, so the container is checked when the task runs, not when
        // it is queued.
        postMicrotask(qApp, [container, url] {
            if (container->isDisposed()) return;
            const std::shared_ptr<FileCache> files = *container->read(fileCacheProvider);
            if (!files) return;
            // The cache and address are passed as parameters instead of captured: parameters are
            // copied into the coroutine's frame, while captures live in the temporary lambda,
            // which is gone once this statement ends. Errors are swallowed because the image is
            // fetched again when it is really needed.
            fireAndForget(
                [](std::shared_ptr<FileCache> files, QString url) -> QCoro::Task<void> {
                    try {
                        auto fetching = files->localFileFor(std::move(url));
                        co_await std::move(fetching);
                    } catch (...) {
                    }
                }(files, url),
                QStringLiteral("viewer.prefetch"));
        });
    }
}

}  // namespace

const Provider<std::shared_ptr<FileViewer>> fileViewerProvider{
    QStringLiteral("fileViewerProvider"),
    [](Ref& ref) -> std::shared_ptr<FileViewer> { return std::make_shared<DesktopFileViewer>(&ref.container()); }};

void openFileViewerOn(ProviderContainer& container, PageContext page, const ViewerContent& content,
                      std::optional<ViewerCollection> collection) {
    if (const std::shared_ptr<FileViewer> viewer = *container.read(fileViewerProvider))
        viewer->open(std::move(page), content, std::move(collection));
}

// Finds a local file, by the given path or by a fetch, then refuses it or hands it to the opener.
// Missing services and addresses are reported by exception, the opener's own failures in the
// returned result.
QCoro::Task<SystemOpenOutcome> openContentWithSystem(ProviderContainer* container, ViewerContent content) {
    const std::shared_ptr<SystemFileOpener> opener = *container->read(systemFileOpenerProvider);
    if (!opener) throw AppException(QStringLiteral("files cannot be opened here"));
    QString path = content.localPath.value_or(QString());
    if (path.isEmpty()) {
        const QString url = Env::resolveFileUrl(content.url);
        const std::shared_ptr<FileOpenCache> cache = *container->read(fileOpenCacheProvider);
        if (url.isEmpty() || !cache) throw AppException(QStringLiteral("the file has no address"));
        const std::shared_ptr<OpenInFlight> inFlight = *container->read(openInFlightProvider);
        // From here to the matching end, other opens of the same resolved URL return early. Each
        // way out of the fetch must therefore call end, or that URL would answer "already opening"
        // from then on.
        if (!inFlight->begin(url)) co_return SystemOpenOutcome{OpenResult{OpenResult::Type::done, QStringLiteral("already opening")}};
        OpenFetchProgressNotifier& progress = container->read(openFetchProgressProvider);
        progress.begin(url);
        // The notifier may be destroyed while the fetch runs; the QPointer then turns null, and
        // both the progress callback and the clean-up skip it.
        QPointer<OpenFetchProgressNotifier> progressGuard(&progress);
        try {
            auto fetching = cache->getOrFetch(content.url, content.name.value_or(QString()),
                                              [progressGuard, url](qint64 received, qint64 total) {
                                                  if (progressGuard) progressGuard->report(url, received, total);
                                              });
            path = co_await std::move(fetching);
        } catch (...) {
            // Progress and the in-flight mark are released before the rethrow, so the user can try
            // again after a failed fetch.
            if (progressGuard) progressGuard->clear(url);
            inFlight->end(url);
            throw;
        }
        if (progressGuard) progressGuard->clear(url);
        inFlight->end(url);
        // The value held for this URL was worked out before the file was fetched, so it is dropped
        // to be computed anew.
        if (!container->isDisposed()) container->invalidate(fileCachedProvider(url));
    }
    // Checked on the local file just before opening, so it covers given paths as well as fetched
    // ones. The path is returned to let the caller reveal the file.
    if (isRunnableFile(path)) co_return SystemOpenOutcome{OpenResult{OpenResult::Type::error, QString()}, path, true};
    auto opening = opener->open(path);
    const OpenResult result = co_await std::move(opening);
    co_return SystemOpenOutcome{result, path, false};
}

QCoro::Task<void> openDesktopImageInViewer(ProviderContainer* container, ViewerContent item, bool dark) {
    const AppLocalizations& l10n = activeAppLocalizations();
    DesktopImageNavigator& navigator = desktopImageNavigator();
    const QString titleBase = item.name.value_or(l10n.imageViewerDefaultTitle());
    // An empty local path is treated like a missing one, and the image cache is then asked. If
    // that has no file either, the request carries only the remote address.
    std::optional<QString> localPath = item.localPath && !item.localPath->isEmpty()
                                           ? item.localPath
                                           : cachedImagePath(container, Env::resolveFileUrl(item.url));
    ImageViewerOpenRequest request{.dark = dark,
                                   .fileName = item.name,
                                   .localPath = localPath,
                                   .navNext = navigator.hasNext(),
                                   .navPrev = navigator.hasPrevious(),
                                   .remoteUrl = item.url,
                                   .title = titleBase + navigator.positionSuffix()};
    ImageViewerService service(*container->read(methodChannelBusProvider));
    auto opening = service.open(std::move(request));
    co_await std::move(opening);
    // Runs after the open request has finished, so the neighbours do not compete with the image
    // being shown.
    if (!container->isDisposed()) prefetchNeighbours(container);
}

}  // namespace ostrel
