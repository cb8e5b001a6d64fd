#pragma once

#include "app/framework/errors/app_exception.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class ZipRejection { sourceTooLarge, resultTooLarge, empty };

/// "sourceTooLarge", "resultTooLarge" or "empty".
QString toWire(ZipRejection reason);

/// Packing was refused: the sources or the archive are too large, or there is nothing to pack.
/// `bytes` is the source total, the archive size reached, or 0 for an empty selection.
class ZipRejectedException : public AppException {
public:
    ZipRejectedException(ZipRejection reason, qint64 bytes);
    ZipRejection reason() const { return m_reason; }
    qint64 bytes() const { return m_bytes; }

private:
    ZipRejection m_reason;
    qint64 m_bytes;
};

enum class ZipRefusal { unsafeEntry, tooManyEntries, suspiciousRatio, notEnoughSpace, damaged };

/// "unsafeEntry", "tooManyEntries", "suspiciousRatio", "notEnoughSpace" or "damaged".
QString toWire(ZipRefusal reason);

/// An archive from outside was refused whole by a strict extraction: nothing of it was kept.
/// `entryName` is the offending entry, empty when the refusal is about the whole archive.
class ZipRefusedException : public AppException {
public:
    ZipRefusedException(ZipRefusal reason, QString entryName = {});
    ZipRefusal reason() const { return m_reason; }
    const QString& entryName() const { return m_entryName; }

private:
    ZipRefusal m_reason;
    QString m_entryName;
};

/// What a packing or unpacking job ends with once its token was cancelled.
class ZipCancelledException : public AppException {
public:
    ZipCancelledException() : AppException(QStringLiteral("ZipCancelledException")) {}
};

/// A cancel handle for a packing or unpacking job; copies share the flag and the listeners.
/// May be cancelled from any thread; listeners run on the cancelling thread.
class ZipCancelToken {
public:
    ZipCancelToken();
    /// Sets the flag and runs every listener once, in order of registration; later calls do nothing.
    void cancel();
    bool isCancelled() const;
    /// Runs `action` when the token is cancelled: at once when it already is.
    void addListener(std::function<void()> action);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

struct ZipResult {
    QString archivePath;
    qint64 sizeBytes = 0;
    /// Source entries left out (links, system files, files that could not be read).
    int skippedEntries = 0;
    int filesAdded = 0;
};

struct UnzipResult {
    int extracted = 0;
    qint64 bytesWritten = 0;
    /// Selected entries not written: unsafe names, links, write failures.
    int skipped = 0;
};

struct ZipOptions {
    std::optional<ZipCancelToken> cancel;
    qint64 maxSourceBytes = 1073741824;
    /// Called on the caller's thread with the source bytes packed so far and their total; the
    /// first call is (0, -1) while the sources are scanned.
    std::function<void(qint64 done, qint64 total)> onProgress;
    /// Time stamp of the archive's folder entries, ms since the epoch; the archiver's clock when unset.
    std::optional<qint64> folderTimeMs;
};

/// Packing files into zip archives on a background worker, and the names of saved files.
class FileArchiver {
public:
    virtual ~FileArchiver() = default;
    /// Packs `sourcePaths` (files, and folders with their content) into a new archive at
    /// `outputPath`. Fails with ZipCancelledException, ZipRejectedException, or AppException
    /// ("zip failed: ...") for any other failure; on every failure no file is left at `outputPath`.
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

/// Upper bound of the bytes one extraction writes, counted as they are written.
inline constexpr qint64 kDefaultUnzipByteBound = qint64(16) * 1024 * 1024 * 1024;
/// Upper bound of an entry read into memory by readZipEntryAsString.
inline constexpr qint64 kDefaultZipEntryTextBound = qint64(256) * 1024 * 1024;

/// The checks of a strict extraction, for archives that come from outside: every wanted entry is
/// looked at before anything is written, and one that fails refuses the whole archive.
struct UnzipLimits {
    /// Refuse (instead of skipping) a wanted entry with an unsafe name or one that is a link.
    bool refuseUnsafe = false;
    /// Refuse an archive of more entries; -1 for no bound.
    qint64 maxEntries = -1;
    /// Refuse a wanted entry whose declared size is more than this many times its compressed size;
    /// -1 for no bound.
    qint64 maxRatio = -1;
    /// Refuse when the wanted entries' declared sizes exceed the destination's free space less
    /// this many bytes; -1 for no check.
    qint64 reserveBytes = -1;
    /// Free bytes of the volume holding a folder; none asks the file system.
    std::function<qint64(const QString& folder)> freeBytes;
};

/// Entries an archive of chat history may hold at most.
inline constexpr qint64 kStrictUnzipMaxEntries = 200000;
/// Declared over compressed size an entry may have at most.
inline constexpr qint64 kStrictUnzipMaxRatio = 1000;
/// Free space an extraction leaves on the volume at least.
inline constexpr qint64 kStrictUnzipReserveBytes = qint64(1) << 30;

/// The limits for an archive from outside: unsafe entries refused, at most
/// kStrictUnzipMaxEntries entries, ratios up to kStrictUnzipMaxRatio, kStrictUnzipReserveBytes kept
/// free.
UnzipLimits strictUnzipLimits();

/// Extracts, on a background worker, the file entries of the archive at `zipPath` whose name
/// equals one of `wanted` or starts with one of them, into `destination`. Entries that would land
/// outside `destination` (absolute names, "..", drive letters, links) are skipped. Fails with
/// ZipCancelledException, or AppException for an unreadable archive, a write failure of the
/// destination or more than `maxBytes` written; what was extracted before stays.
/// With `limits` the checks run first and fail with ZipRefusedException; a damaged archive (cut
/// short, a failed checksum) is then refused too, and what was extracted of it is removed.
QCoro::Task<UnzipResult> extractZip(ZipCancelToken cancel, QStringList wanted, QString destination, QString zipPath,
                                    qint64 maxBytes = kDefaultUnzipByteBound, UnzipLimits limits = {});

/// The text (UTF-8) of the first file entry named `entryName`, read on the calling thread. None
/// when the archive has no such entry or the entry is empty. Throws AppException when the file
/// cannot be opened as an archive (missing, not a zip, corrupt), when the entry cannot be read, or
/// when it holds more than `maxBytes`.
std::optional<QString> readZipEntryAsString(const QString& zipPath, const QString& entryName,
                                            qint64 maxBytes = kDefaultZipEntryTextBound);

}  // namespace ostrel
