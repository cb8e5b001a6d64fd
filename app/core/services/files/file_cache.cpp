/*
 * Default overloads of the cache's download, each handing over to the next simpler one until the
 * pure virtual `localFileFor(url)` does the fetching.
 */
#include "app/core/services/files/file_cache.h"

#include "app/framework/errors/app_exception.h"

#include <QFileInfo>

namespace ostrel {

QCoro::Task<QString> FileCache::localFileFor(QString url, qint64 maxBytes) {
    auto fetching = localFileFor(std::move(url));
    QString path = co_await std::move(fetching);
    // Exactly `maxBytes` still passes; a larger copy is refused but not removed here.
    if (QFileInfo(path).size() > maxBytes)
        throw AppException(QStringLiteral("the file is larger than %1 bytes").arg(maxBytes));
    co_return path;
}

QCoro::Task<QString> FileCache::localFileFor(QString url, qint64 maxBytes, QMap<QString, QString>) {
    auto fetching = localFileFor(std::move(url), maxBytes);
    co_return co_await std::move(fetching);
}

}  // namespace ostrel
