/*
 * Builds the clean-up service around a callback that works out the cache roots when it is called,
 * asking the download service for its current folder first.
 */
#include "app/features/settings/logic/cache_cleanup_provider.h"

#include "app/features/downloads/logic/downloads_notifier.h"

namespace ostrel {

namespace {

QCoro::Task<CacheRoots> liveCacheRoots(std::weak_ptr<DownloadService> downloads) {
    QString downloadsDir;
    if (const std::shared_ptr<DownloadService> service = downloads.lock()) {
        QCoro::Task<QString> reading = service->currentDirPath();
        downloadsDir = co_await std::move(reading);
    }
    co_return appCacheRoots(downloadsDir);
}

}  // namespace

const Provider<std::shared_ptr<CacheCleanupService>> cacheCleanupServiceProvider{
    QStringLiteral("cacheCleanupServiceProvider"), [](Ref& ref) {
        // Held weakly so that the callback does not keep the download service alive; once that is
        // gone, the roots are worked out with an empty folder path.
        std::weak_ptr<DownloadService> downloads = *ref.watch(downloadServiceProvider);
        return std::make_shared<CacheCleanupService>([downloads] { return liveCacheRoots(downloads); });
    }};

}  // namespace ostrel
