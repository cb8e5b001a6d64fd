#pragma once

// The downloads folder: which folder is in use, what it holds, and the only ways files get into
// it. Names that come from outside (a peer's file name, a Glimlet's suggestion, an import) are
// made safe here and every file is created exclusively, never over an existing one.
#include "app/features/downloads/data/download_item.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;
class Scheduler;

/// A transfer stopped before its end: the hidden partial ".<final name>.part" and its sidecar
/// ".<final name>.part.json" in the downloads folder.
struct PartialDownload {
    QString finalName;
    QString partialPath;
    QString url;
    QString fileName;
    /// The partial file's size: what a resume continues from.
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    QByteArray validator;
    friend bool operator==(const PartialDownload&, const PartialDownload&) = default;
};

/// One listing of the folder.
struct DownloadFolderScan {
    /// Completed files, newest first.
    QList<DownloadItem> files;
    QList<PartialDownload> partials;
};

class DownloadService {
public:
    struct Dependencies {
        std::shared_ptr<Preferences> prefs;
        /// The product's folder inside the user's downloads folder.
        std::function<QString()> defaultDir;
        /// Starts access to a picked folder's bookmark; may be empty.
        std::function<QCoro::Task<void>(QString)> startAccess;
        /// Parent of the fallback folder "ostrel_downloads".
        QString tempDir;
    };
    explicit DownloadService(Dependencies deps);
    virtual ~DownloadService() = default;

    std::optional<QString> customDirPath() const;
    std::optional<QString> customBookmark() const;
    QCoro::Task<QString> currentDirPath();
    QCoro::Task<QString> downloadDirPath() { return currentDirPath(); }
    QString ensureUsableDir(const QString& dir);

    /// Completed files and partials of the folder, read on a worker thread; empty on error.
    QCoro::Task<DownloadFolderScan> scanFolder();
    QCoro::Task<QList<DownloadItem>> listDownloadItems();

    /// `name` unchanged when free, else "base (n).ext" with the smallest free n.
    static QString dedupFilename(const QString& name, const QSet<QString>& existing);
    /// A name from outside made safe as one file of the folder: the last component after "/" and
    /// "\", no control characters or invisible direction marks, no leading dots (a hidden name would never be listed and could
    /// pose as another transfer's partial), "download" for nothing usable, at most kMaxNameBytes
    /// of UTF-8 keeping the extension.
    static QString safeDownloadName(const QString& name);
    /// Room is left for " (n)" and the partial's ".part.json" under the 255-byte limit of a name.
    static constexpr int kMaxNameBytes = 232;

    /// Picks the final name for a transfer of `fileName` into `dir` and creates its empty hidden
    /// partial (0600) exclusively; the final name counts as taken until release(). Throws when the
    /// folder cannot take it.
    PartialDownload reservePartial(const QString& dir, const QString& fileName, const QString& url);
    /// Gives the partial its final name (the next free one when that was taken meanwhile), makes it
    /// 0644, deletes the sidecar, and returns the final path.
    QString landPartial(const QString& dir, const PartialDownload& partial);
    /// Writes the sidecar of `partial` (atomically, 0600).
    void writeSidecar(const QString& dir, const PartialDownload& partial);
    /// Deletes the partial and its sidecar.
    void discardPartial(const QString& dir, const PartialDownload& partial);
    /// Claims a name as in flight (a partial found after restart); false when already claimed.
    bool claim(const QString& dir, const QString& finalName);
    void release(const QString& dir, const QString& finalName);

    /// Copies `source` into the folder under a safe, free name; returns the final path.
    QCoro::Task<QString> importLocalFile(QString source, QString fileName);
    QCoro::Task<void> deleteDownload(QString path);
    void setCustomDir(const QString& path, const QString& bookmark);
    /// Moves the files of `from` into `to` under free names; across file systems by copy and delete.
    QCoro::Task<void> migrateFiles(QString from, QString to);

protected:
    /// Renames without replacing; returns 0 or the errno. Tests fake EXDEV.
    virtual int renameNoReplace(const QString& from, const QString& to);

private:
    QString reserveFinalName(const QString& dir, const QString& fileName, const QSet<QString>& existing);
    QSet<QString> takenNames(const QString& dir) const;

    Dependencies m_deps;
    bool m_accessStarted = false;
    /// Final names of transfers in flight, by folder.
    QHash<QString, QSet<QString>> m_inFlight;
};

/// The sidecar's path for a partial's path.
QString sidecarPathFor(const QString& partialPath);

}  // namespace ostrel
