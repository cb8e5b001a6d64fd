#pragma once

// The synchronous halves of the packing and unpacking jobs. They run on a pool thread, check the
// shared cancel flag between entries and while copying, and report through a plain outcome: they
// never throw.
#include "app/core/services/files/file_services.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

using ZipCancelFlag = std::shared_ptr<std::atomic<bool>>;
/// Receives (done bytes, total bytes); (0, -1) while scanning. Called on the worker's thread.
using ZipProgressSink = std::function<void(qint64 done, qint64 total)>;

struct ZipJobRequest {
    QStringList sourcePaths;
    QString outputPath;
    qint64 maxSourceBytes = 0;
    qint64 maxArchiveBytes = 0;
    /// Deflate level of every file entry.
    int compressionLevel = 6;
    /// Time stamp of the folder entries (files keep their own), seconds since the epoch.
    qint64 folderTimeSecs = 0;
};

enum class ZipJobStatus { ok, rejected, cancelled, error };

struct ZipJobOutcome {
    ZipJobStatus status = ZipJobStatus::error;
    /// ok: the archive's size; rejected: the figure the rejection names.
    qint64 bytes = 0;
    int filesAdded = 0;
    int skipped = 0;
    ZipRejection rejection = ZipRejection::empty;
    QString error;
};

/// Scans the sources and writes the archive. A cancelled, rejected or failed job leaves no file
/// at the output path that it wrote itself.
ZipJobOutcome runZipJob(ZipJobRequest request, ZipCancelFlag cancelled, ZipProgressSink progress);

struct UnzipJobRequest {
    QString zipPath;
    QString destination;
    QStringList wanted;
    /// Bound of the bytes written, counted as they are written (never from the entries' headers).
    qint64 maxBytes = 0;
    UnzipLimits limits;
};

struct UnzipJobOutcome {
    ZipJobStatus status = ZipJobStatus::error;
    /// Set when a strict extraction refused the archive.
    std::optional<ZipRefusal> refusal;
    QString refusedEntry;
    int extracted = 0;
    qint64 bytes = 0;
    int skipped = 0;
    QString error;
};

/// Extracts the selected file entries; complete files stay whatever happens, the one being
/// written when the job stops is removed.
UnzipJobOutcome runUnzipJob(UnzipJobRequest request, ZipCancelFlag cancelled);

/// `path` relative to `root` with "/" between its elements; none when that is empty or ".",
/// absolute, or has a ".." element.
std::optional<QString> zipEntryName(const QString& path, const QString& root);

/// True for names packing leaves out: ".DS_Store", "Thumbs.db", "desktop.ini", and anything with
/// a "__MACOSX" element.
bool shouldSkipZipEntry(const QString& name);

/// Where the entry `entryName` is written below `destination`; none for an empty or absolute
/// name, a name with ":", and a name that resolves to the destination itself or outside it.
std::optional<QString> safeExtractPath(const QString& entryName, const QString& destination);

}  // namespace ostrel
