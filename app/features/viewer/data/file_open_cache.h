#pragma once

#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Local copies of remote files, keyed by their resolved URL.
class FileOpenCache {
public:
    virtual ~FileOpenCache() = default;
    /// Registers a local file as the cached copy of `url` unless one exists or the file is
    /// missing; copies through a ".part" file. Errors reach the caller.
    virtual QCoro::Task<void> seedFromLocalFile(const QString& url, const QString& localPath) = 0;
    /// Whether `url` has a cached copy.
    virtual bool isCached(const QString& url) const = 0;
};

/// Null until app/main installs the HTTP file cache's (fileOpenCacheOverride()); the send
/// pipeline seeds it with the files it sends and skips a null cache.
extern const Provider<std::shared_ptr<FileOpenCache>> fileOpenCacheProvider;

}  // namespace ostrel
