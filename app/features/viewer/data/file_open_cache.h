#pragma once

#include <QString>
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

}  // namespace ostrel
