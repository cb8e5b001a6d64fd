#include "app/features/viewer/data/http_file_open_cache.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

/// Runs on a worker thread. The slot gets its name only once the copy is whole, so a reader never
/// takes a half-written file for the cached one. Empty when it went well, else why not.
QString copyIntoCacheSlot(const QString& source, const QString& slot) {
    if (QFileInfo::exists(slot) || !QFileInfo(source).isFile()) return {};
    if (!ensurePrivateDir(QFileInfo(slot).absolutePath())) return QStringLiteral("the cache folder cannot be created");
    const QString part = slot + QStringLiteral(".part");
    QFile::remove(part);
    if (!QFile::copy(source, part)) return QStringLiteral("the local file could not be copied into the cache");
    // Like every cached download: readable by its owner only.
    QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFile::rename(part, slot)) {
        QFile::remove(part);
        // Another writer may have filled the slot meanwhile; that copy serves as well.
        if (!QFileInfo::exists(slot)) return QStringLiteral("the cached copy could not be put in place");
    }
    return {};
}

}  // namespace

HttpFileOpenCache::HttpFileOpenCache(std::shared_ptr<HttpFileCache> files,
                                     std::function<QString(const QString&)> resolveUrl)
    : m_files(std::move(files)), m_resolveUrl(std::move(resolveUrl)) {}

QCoro::Task<void> HttpFileOpenCache::seedFromLocalFile(const QString& url, const QString& localPath) {
    const QString slot = m_files->pathFor(m_resolveUrl(url));
    if (slot.isEmpty() || localPath.isEmpty()) co_return;
    QFuture<QString> copying = QtConcurrent::run(&copyIntoCacheSlot, localPath, slot);
    const QString failure = co_await copying;
    if (!failure.isEmpty()) throw AppException(failure);
}

bool HttpFileOpenCache::isCached(const QString& url) const {
    const QString slot = m_files->pathFor(m_resolveUrl(url));
    return !slot.isEmpty() && QFileInfo(slot).isFile();
}

Override fileOpenCacheOverride() {
    return fileOpenCacheProvider.overrideWith([](Ref& ref) -> std::shared_ptr<FileOpenCache> {
        const auto files = std::dynamic_pointer_cast<HttpFileCache>(*ref.watch(fileCacheProvider));
        if (!files) return nullptr;
        const ServiceEndpoints endpoints = *ref.watch(serviceEndpointsProvider);
        return std::make_shared<HttpFileOpenCache>(
            files, [endpoints](const QString& url) { return endpoints.resolveFileUrl(url); });
    });
}

}  // namespace ostrel
