#pragma once

// Local copies of remote files opened with the system, one slot folder per resolved URL holding
// the file under its proper name, so a second open is instant and the system sees a stable path.
// The root lies in the signed-in user's own cache folder (0700), never in the shared temporary
// folder where another local user could plant a file in a slot before it is fetched.
#include "app/framework/state/family.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class FileOpenCache {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    /// Downloads a URL into a path, deleting it on failure.
    using Fetch = std::function<QCoro::Task<void>(QString url, QString path, Progress onProgress)>;

    struct Options {
        /// The folder "open_files" itself.
        QString root;
        std::function<QString(const QString&)> resolveUrl;
        Fetch fetch;
        /// Slots unused for this long are removed when the cache starts.
        qint64 maxUnusedMs = 30LL * 24 * 60 * 60 * 1000;
        qint64 nowMs = 0;
    };

    /// A cache without a folder (test doubles override what they need).
    FileOpenCache() = default;
    explicit FileOpenCache(Options options);
    virtual ~FileOpenCache() = default;

    /// The cached copy of `remoteUrl`, fetched once; concurrent callers share one fetch (and the
    /// first caller's progress).
    virtual QCoro::Task<QString> getOrFetch(QString remoteUrl, QString name, Progress onProgress = {});
    virtual bool isCached(const QString& url) const;
    /// Registers a file this device sent as the cached copy of `url`, unless one exists or the
    /// file is missing. Errors reach the caller.
    virtual QCoro::Task<void> seedFromLocalFile(QString url, QString fileName, QString localPath);

    static QString hashFor(const QString& resolvedUrl);
    static QString slotDirIn(const QString& root, const QString& resolvedUrl);
    static QString blobPathIn(const QString& root, const QString& resolvedUrl, const QString& name);
    static QString fileNameFor(const QString& resolvedUrl, const QString& name);
    /// Removes slot folders whose files were last used more than `maxUnusedMs` before `nowMs`,
    /// and old flat files; returns how many slots went. Runs on a worker.
    static int sweep(const QString& root, qint64 nowMs, qint64 maxUnusedMs);

private:
    QString resolve(const QString& url) const;
    QString root();
    QCoro::Task<QString> fetchInto(QString url, QString name, Progress onProgress);

public:
    struct PendingFetch;

private:
    Options m_options;
    bool m_rootReady = false;
    QHash<QString, std::shared_ptr<PendingFetch>> m_pending;
    /// Fetches outlive a cache replaced meanwhile; they check this before touching it again.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};

extern const Provider<std::shared_ptr<FileOpenCache>> fileOpenCacheProvider;
/// Per resolved file URL: whether it has a cached local copy. Invalidate it after seeding.
extern const ProviderFamily<bool, QString> fileCachedProvider;

}  // namespace ostrel
