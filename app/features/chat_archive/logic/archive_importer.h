#pragma once

// Restoring a chat archive: a preview that only reads its manifest and chat list, and the import
// that checks the whole archive, extracts what the chosen chats need and replays their records
// into the history-sync receiver. An archive is outside input: an unsafe one is refused whole,
// before any row or file of the user exists.
#include "app/core/services/files/file_services.h"
#include "app/core/services/history_sync/history_sync_records.h"
#include "app/features/chat_archive/data/archive_format.h"
#include "app/framework/errors/app_exception.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class ArchivePreviewStatus { ok, notAnArchive, tooNew, wrongAccount };

struct ArchivePreview {
    ArchivePreviewStatus status = ArchivePreviewStatus::notAnArchive;
    /// None for notAnArchive.
    std::optional<ArchiveManifest> manifest;
    /// Empty unless ok.
    QList<ArchiveConversationEntry> conversations;

    bool isRestorable() const { return status == ArchivePreviewStatus::ok && !conversations.isEmpty(); }
    friend bool operator==(const ArchivePreview&, const ArchivePreview&) = default;
};

/// Largest "manifest.json" and "conversations.json" a preview reads.
inline constexpr qint64 kArchiveManifestBound = qint64(1) << 20;
inline constexpr qint64 kArchiveConversationsBound = qint64(64) << 20;

/// Longest record line a restore reads: a message the service carried fits in one of its 1 MiB
/// frames, and the record adds a few short fields. A longer line refuses the archive.
inline constexpr qint64 kArchiveRecordLineBound = (qint64(1) << 20) + (qint64(64) << 10);

/// Reads the archive on a worker thread; never fails.
QCoro::Task<ArchivePreview> previewArchive(QString userId, QString zipPath);
/// The same read on the calling thread.
ArchivePreview readArchivePreview(const QString& userId, const QString& zipPath);

struct ArchiveImportOutcome {
    /// Records of chosen chats stored now; those the device held already are not counted.
    qint64 imported = 0;
    /// Distinct chats among them.
    qint64 conversations = 0;
    /// Records of chosen chats read from the archive, stored now or held already: none means the
    /// archive gave nothing to restore, which is not the same as nothing new.
    qint64 read = 0;
    friend bool operator==(const ArchiveImportOutcome&, const ArchiveImportOutcome&) = default;
};

/// What an import ends with once its token was cancelled.
class ArchiveImportCancelled : public AppException {
public:
    ArchiveImportCancelled() : AppException(QStringLiteral("ArchiveImportCancelled")) {}
};

/// Stores a packed attachment for the user (source file, chat id, file name) and yields the stored
/// copy's path, or none.
using ArchiveMediaStore = std::function<QCoro::Task<std::optional<QString>>(QString sourceFile, QString chatId, QString fileName)>;

/// What the importer works with.
struct ArchiveImportServices {
    /// The history-sync receiver's onMessage: completes once the record is committed. The record
    /// stays alive until then.
    std::function<QCoro::Task<void>(const HistorySyncMessage&)> onMessage;
    ArchiveMediaStore storeMedia;
    /// The ids among the given ones that are stored already: those records are not handed on, so
    /// an old or crafted archive never rewrites what the device holds. None hands every record on.
    std::function<QCoro::Task<QSet<QString>>(QStringList messageIds)> storedMessageIds;
    /// Called once per chat before its first record is handed on (the chat's row is created
    /// there), so a refused archive leaves no row behind.
    std::function<QCoro::Task<void>(QString chatId)> prepareChat;
    /// Free bytes of the volume holding the extraction folder; none asks the file system.
    std::function<qint64(const QString& folder)> freeBytes;
};

struct ArchiveImportRequest {
    ZipCancelToken cancel;
    QSet<QString> chatIds;
    /// Messages expected, for progress.
    qint64 expected = 0;
    /// Records committed (or found stored) so far and the expected count.
    std::function<void(qint64 imported, qint64 expected)> onProgress;
    /// Made owner-only when missing, and removed with its content in every outcome.
    QString extractionFolder;
    QString zipPath;
};

/// Records handed to the receiver and not yet committed, at most: enough to fill its batches.
inline constexpr int kArchiveReplayWindow = 500;

class ArchiveImporter {
public:
    explicit ArchiveImporter(ArchiveImportServices services);

    /// Fails with ArchiveImportCancelled, ZipRefusedException for an unsafe or damaged archive
    /// (nothing stored then), or the underlying error.
    QCoro::Task<ArchiveImportOutcome> importArchive(ArchiveImportRequest request);

private:
    ArchiveImportServices m_services;
};

/// A media store that reuses a file of `downloadsFolder` with the same name and the same SHA-256
/// instead of copying the attachment again; otherwise `copy` stores it.
ArchiveMediaStore archiveMediaStoreReusing(QString downloadsFolder, ArchiveMediaStore copy);

}  // namespace ostrel
