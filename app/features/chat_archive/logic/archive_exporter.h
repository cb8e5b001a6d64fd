#pragma once

// Writes chosen chats into one chat archive. Each chat's rows are read page by page, twice: the
// first pass writes the transcripts and spools the attachment plan to a file, the media phase
// fetches the planned attachments six at a time, and the second pass streams the record file.
// Memory stays bounded by a page, whatever the history's size.
#include "app/core/services/files/file_services.h"
#include "app/features/chat_archive/data/archivable_conversations.h"
#include "app/features/chat_archive/data/archive_format.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/framework/errors/app_exception.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class ArchiveExportPhase { text, media, packing };

struct ArchiveExportProgress {
    ArchiveExportPhase phase = ArchiveExportPhase::text;
    qint64 done = 0;
    qint64 total = 0;
    /// The chat being read; "" outside the text phase.
    QString currentTitle;

    /// The three phases on one bar: text 0–0.3, media 0.3–0.95, packing 0.95–1.
    double fraction() const;
    friend bool operator==(const ArchiveExportProgress&, const ArchiveExportProgress&) = default;
};

struct ArchiveExportOutcome {
    QString zipPath;
    ArchiveManifest manifest;
    friend bool operator==(const ArchiveExportOutcome&, const ArchiveExportOutcome&) = default;
};

/// What an export ends with once its token was cancelled.
class ArchiveExportCancelled : public AppException {
public:
    ArchiveExportCancelled() : AppException(QStringLiteral("ArchiveExportCancelled")) {}
};

/// A readable local file holding the attachment, or none when it cannot be had.
using ArchiveMediaFetcher = std::function<QCoro::Task<std::optional<QString>>(ArchiveMediaRef ref)>;
/// Packs the staging items into a zip at the output path, its folders stamped with the export's
/// time, and yields its path.
using ArchiveZipper = std::function<QCoro::Task<QString>(QStringList sources, QString outputPath, ZipCancelToken cancel,
                                                         qint64 exportTimeMs)>;

struct ArchiveExportRequest {
    /// The version, "+" and the build number; "" when unknown.
    QString appVersion;
    ZipCancelToken cancel;
    QList<ArchiveChatSource> sources;
    QDateTime exportTime;
    std::function<void(const ArchiveExportProgress&)> onProgress;
    /// Made owner-only (0700) when missing, and removed with its content in every outcome.
    QString stagingFolder;
    /// How many chats the picker offered.
    qint64 offeredCount = 0;
    QString ownerUserId;
    QString outputPath;
};

class ArchiveExporter {
public:
    /// Without a zipper the zip service packs the staging folder, with no size limit.
    ArchiveExporter(ArchiveRowLoader loadRows, ArchiveMediaFetcher fetchMedia, ArchiveZipper zip = {});

    /// Fails with ArchiveExportCancelled, or with the file system's or the zip service's error.
    QCoro::Task<ArchiveExportOutcome> exportArchive(ArchiveExportRequest request);

private:
    ArchiveRowLoader m_loadRows;
    ArchiveMediaFetcher m_fetchMedia;
    ArchiveZipper m_zip;
};

/// A private (0700) folder for archive work under the user's cache folder, created when missing;
/// staging and extraction folders go inside it, never into a shared temporary folder.
QString archiveWorkFolder();

}  // namespace ostrel
