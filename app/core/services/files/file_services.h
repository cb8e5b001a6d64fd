#pragma once

#include "app/framework/errors/app_exception.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class ZipRejection { sourceTooLarge, resultTooLarge, empty };

/// Packing was refused: the sources or the archive are too large, or there is nothing to pack.
class ZipRejectedException : public AppException {
public:
    ZipRejectedException(ZipRejection reason, qint64 size)
        : AppException(QStringLiteral("zip rejected")), m_reason(reason), m_size(size) {}
    ZipRejection reason() const { return m_reason; }
    qint64 size() const { return m_size; }

private:
    ZipRejection m_reason;
    qint64 m_size;
};

class ZipCancelledException : public AppException {
public:
    ZipCancelledException() : AppException(QStringLiteral("zip cancelled")) {}
};

/// A cancel handle for one packing job; copies share the flag.
class ZipCancelToken {
public:
    void cancel() { m_cancelled->store(true); }
    bool isCancelled() const { return m_cancelled->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

struct ZipResult {
    QString archivePath;
    qint64 sizeBytes = 0;
    int skippedEntries = 0;
};

struct ZipOptions {
    std::optional<ZipCancelToken> cancel;
    qint64 maxSourceBytes = 1073741824;
    /// Called with the number of sources packed so far and the total.
    std::function<void(int packed, int total)> onProgress;
};

/// Packing files into zip archives on a background worker, and the names of saved files.
class FileArchiver {
public:
    virtual ~FileArchiver() = default;
    virtual QCoro::Task<ZipResult> createZip(qint64 maxArchiveBytes, const QString& outputPath,
                                             const QStringList& sourcePaths, ZipOptions options = {}) = 0;
    /// Creates "zip_out/<batch folder>" under `baseFolder` and returns the path of `fileName` in it.
    virtual QString zipOutputPath(const QString& fileName, const QString& batchFolder, const QString& baseFolder) = 0;
    /// A safe archive name for `name`, ending in ".zip".
    virtual QString zipFileNameFor(const QString& name) const = 0;
    /// The file name the downloads feature saves a chat attachment under.
    virtual QString composeChatDownloadName(const QString& conversationLabel, qint64 messageTimeMs,
                                            const QString& mediaKind, const std::optional<QString>& ownFileName) const = 0;
};

}  // namespace ostrel
