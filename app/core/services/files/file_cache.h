#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// The app's cache of remote files: the local copy of a file, downloaded once when missing.
class FileCache {
public:
    virtual ~FileCache() = default;
    /// The local path of the file at the absolute `url`; throws when it cannot be had.
    virtual QCoro::Task<QString> localFileFor(QString url) = 0;
};

}  // namespace ostrel
