#pragma once

// The app's cache on disk: what it holds, how much, and clearing it by age and kind. The cache is
// only what the app itself put in its own folders (the cache folder and the temporary folders of
// runs that have ended). Everything a deletion touches is resolved and checked to stay inside one
// of those roots first; links are removed as links, never followed; files still being written and
// the folders in use (this run's temporary folder, the downloads folder, the support data) are
// left alone even when they lie inside a root.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Files at least 1, 7, 30 or 182 days old.
enum class CacheAge { day, week, month, halfYear };
/// Which files count: every one, those opened from chats, videos, or files of 20 MiB and more.
enum class CacheCategory { all, attachments, video, large };

qint64 cacheAgeMs(CacheAge age);

struct CacheFileEntry {
    QString path;
    qint64 size = 0;
    qint64 modifiedMs = 0;
    bool isAttachment = false;
    bool isVideo = false;
    friend bool operator==(const CacheFileEntry&, const CacheFileEntry&) = default;
};

/// Where the cache is. Roots and exclusions that do not exist are ignored.
struct CacheRoots {
    /// Folders whose contents are the cache; the roots themselves stay.
    QStringList roots;
    /// Folders neither counted nor touched, wherever they lie.
    QStringList excluded;
};

class CacheCleanupService {
public:
    using RootsSource = std::function<QCoro::Task<CacheRoots>()>;
    explicit CacheCleanupService(RootsSource roots);

    /// Every cached plain file, read on a worker thread.
    QCoro::Task<QList<CacheFileEntry>> scan();
    /// The bytes of every plain file of the cache, on a worker thread.
    QCoro::Task<qint64> measure();
    /// Deletes the matching entries on a worker thread; the bytes freed.
    QCoro::Task<qint64> clear(QList<CacheFileEntry> entries, CacheAge age, CacheCategory category, qint64 nowMs);
    /// Empties every root on a worker thread; the bytes freed.
    QCoro::Task<qint64> clearAll();

    static CacheFileEntry classify(const QString& path, qint64 size, qint64 modifiedMs, const QString& root);
    static bool matches(const CacheFileEntry& entry, CacheAge age, CacheCategory category, qint64 nowMs);
    static qint64 previewBytes(const QList<CacheFileEntry>& entries, CacheAge age, CacheCategory category, qint64 nowMs);

    // The work itself, synchronous, for the worker thread.
    static QList<CacheFileEntry> scanNow(const CacheRoots& roots);
    static qint64 measureNow(const CacheRoots& roots);
    static qint64 clearNow(const CacheRoots& roots, const QList<CacheFileEntry>& entries, CacheAge age,
                           CacheCategory category, qint64 nowMs);
    static qint64 clearAllNow(const CacheRoots& roots);
    /// The bytes of every plain file under `dir`, links not followed; 0 when it does not exist.
    static qint64 folderSize(const QString& dir);
    /// A file another writer has not finished: the partial downloads of the file cache.
    static bool isBeingWritten(const QString& fileName);

private:
    QCoro::Task<CacheRoots> roots();

    RootsSource m_roots;
};

/// The app's own cache roots: the cache folder and the temporary folders of ended runs, without
/// this run's and running instances' folders, the support data and `downloadsDir`. UI thread.
CacheRoots appCacheRoots(const QString& downloadsDir);

}  // namespace ostrel
