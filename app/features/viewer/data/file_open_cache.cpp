/*
 * Keeps local copies of remote files in slot folders named by a hash of the resolved URL.
 * getOrFetch() joins callers for one URL through m_pending, and fetchInto() then looks in the slot
 * before downloading. Downloads and seeded copies are written under a ".part" name and renamed
 * when whole, which lets blobInSlot() tell finished files from unfinished ones. Both paths go
 * through root(), which creates the folder and starts a sweep of unused slots on first use. The
 * providers at the end tie a cache to the signed-in user.
 */
#include "app/features/viewer/data/file_open_cache.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/utils/display_name.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <coroutine>
#include <exception>
#include <vector>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace ostrel {

namespace {

// Counted in UTF-16 units, as QString does, not in bytes on disk.
constexpr qsizetype kMaxOpenFileName = 120;

QString openFileExtensionOf(const QString& name) {
    // A dot at the very start does not begin an extension: ".profile" gives "", while "a.tar.gz"
    // gives ".gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot) : QString();
}

/// The first plain file of a slot that is not a partial, or "".
QString blobInSlot(const QString& slot) {
    // Links are left out, so a slot is served only from a file that really lies in it. A folder
    // that does not exist gives an empty list and thus "".
    const QFileInfoList entries = QDir(slot).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries)
        if (!entry.fileName().endsWith(QLatin1String(".part"))) return entry.absoluteFilePath();
    return {};
}

/// Copies through a ".part" file, so a reader never takes a half-written file for the copy.
QString copyIntoOpenSlot(const QString& source, const QString& target) {
    // A missing source counts as nothing to do, not as an error. Failures are returned as text,
    // which seedFromLocalFile() turns into an exception back on its own side.
    if (!QFileInfo(source).isFile()) return {};
    if (!ensurePrivateDir(QFileInfo(target).absolutePath())) return QStringLiteral("the cache folder cannot be created");
    const QString part = target + QStringLiteral(".part");
    // QFile::copy() refuses to overwrite, so a partial left by an interrupted copy would otherwise
    // block later attempts.
    QFile::remove(part);
    if (!QFile::copy(source, part)) return QStringLiteral("the local file could not be copied into the cache");
    // The copy takes over the source's permissions, which may let others read it; they are
    // narrowed before the file gets its final name.
    QFile::setPermissions(part, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        // QFile::rename() does not replace an existing file. If the target is there by now, that
        // copy serves and the call succeeds.
        if (!QFileInfo::exists(target)) return QStringLiteral("the cached copy could not be put in place");
    }
    return {};
}

}  // namespace

/// One fetch that every caller for its URL waits on.
struct FileOpenCache::PendingFetch {
    // Either this or `error` is set before finish() is called; done() relies on that.
    std::optional<QString> path;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
    bool done() const { return path.has_value() || error != nullptr; }
    void finish() {
        // On the next turn: a waiter never resumes inside the fetch that finished it.
        postMicrotask(qApp, [waiters = std::exchange(waiters, {})] {
            // The handles were moved into this closure, so it does not depend on the PendingFetch
            // still existing. They resume in the order in which they began to wait.
            for (std::coroutine_handle<> waiter : waiters) waiter.resume();
        });
    }
};

namespace {

struct PendingFetchAwaiter {
    std::shared_ptr<FileOpenCache::PendingFetch> pending;
    // A fetch that ends without suspending, as on a cache hit, has already called finish(). A
    // waiter queued after that would not be woken, so it must not suspend.
    bool await_ready() const { return pending->done(); }
    void await_suspend(std::coroutine_handle<> waiter) { pending->waiters.push_back(waiter); }
    QString await_resume() const {
        // The error is shared, so a single failed download throws in each caller that waited on
        // it.
        if (pending->error) std::rethrow_exception(pending->error);
        return *pending->path;
    }
};

}  // namespace

FileOpenCache::FileOpenCache(Options options) : m_options(std::move(options)) {}

QString FileOpenCache::resolve(const QString& url) const {
    return m_options.resolveUrl ? m_options.resolveUrl(url) : url;
}

QString FileOpenCache::root() {
    if (m_options.root.isEmpty()) throw AppException(QStringLiteral("no file cache"));
    // The flag is set only after the folder exists, so a failed creation is tried again on the
    // next call.
    if (!m_rootReady) {
        if (!ensurePrivateDir(m_options.root)) throw AppException(QStringLiteral("the cache folder cannot be created"));
        m_rootReady = true;
        // A time of 0, the default, turns the sweep off.
        if (m_options.nowMs > 0) {
            // The worker gets a static function and copies of its values, so the cache may be
            // destroyed while the sweep is still running.
            QFuture<int> sweeping = QtConcurrent::run(&FileOpenCache::sweep, m_options.root, m_options.nowMs,
                                                      m_options.maxUnusedMs);
            Q_UNUSED(sweeping);
        }
    }
    return m_options.root;
}

QString FileOpenCache::hashFor(const QString& resolvedUrl) {
    // The result is 40 lowercase hex digits. sweep() recognises slots by exactly that shape, so a
    // different hash or encoding needs its patterns changed too.
    return QString::fromLatin1(QCryptographicHash::hash(resolvedUrl.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString FileOpenCache::slotDirIn(const QString& root, const QString& resolvedUrl) {
    return QDir(root).filePath(hashFor(resolvedUrl));
}

QString FileOpenCache::blobPathIn(const QString& root, const QString& resolvedUrl, const QString& name) {
    // The slot depends on the URL alone and the file name also on `name`, so one slot can be asked
    // for under several names.
    return QDir(slotDirIn(root, resolvedUrl)).filePath(fileNameFor(resolvedUrl, name));
}

QString FileOpenCache::fileNameFor(const QString& resolvedUrl, const QString& name) {
    // Taking the path drops the query and fragment: "/a/doc.pdf?v=2" still yields ".pdf".
    const QString urlPath = QUrl(resolvedUrl).path();
    const QString ext = openFileExtensionOf(urlPath.mid(urlPath.lastIndexOf(QLatin1Char('/')) + 1));
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("file") + ext;
    // Either separator counts, so "C:\dir\a.txt" and "dir/a.txt" both give "a.txt" and a name
    // cannot lead out of its slot. With no separator, -1 + 1 keeps the whole name.
    QString clean = trimmed.mid(std::max(trimmed.lastIndexOf(QLatin1Char('/')), trimmed.lastIndexOf(QLatin1Char('\\'))) + 1);
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    for (QChar& c : clean)
        if (c.unicode() < 0x20 || reserved.contains(c)) c = QLatin1Char('_');
    // The opener shows this name: no mark may reorder it, and no leading dot may hide it.
    clean = withoutInvisibleControls(clean);
    while (clean.startsWith(QLatin1Char('.'))) clean.remove(0, 1);
    // The stem is shortened and the extension kept, as it helps select the opening application:
    // 200 characters ending in ".pdf" become 116 plus ".pdf".
    if (clean.size() > kMaxOpenFileName) {
        const QString own = openFileExtensionOf(clean);
        // An extension that alone would fill the limit cannot be kept: the whole name is cut.
        clean = own.size() < kMaxOpenFileName ? clean.left(kMaxOpenFileName - own.size()) + own : clean.left(kMaxOpenFileName);
    }
    // Names made of dots alone, such as "...", are empty by now and fall back to the generic name.
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")) return QStringLiteral("file") + ext;
    // The name's own extension wins: "report.docx" stays as it is, while "report" with a URL
    // ending in ".pdf" becomes "report.pdf".
    if (!openFileExtensionOf(clean).isEmpty()) return clean;
    return clean + ext;
}

int FileOpenCache::sweep(const QString& root, qint64 nowMs, qint64 maxUnusedMs) {
    static const QRegularExpression oldFlat(QStringLiteral("^[0-9a-f]{40}([_.]|$)"));
    static const QRegularExpression slotName(QStringLiteral("^[0-9a-f]{40}$"));
    int removed = 0;
    const QFileInfoList entries = QDir(root).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QFileInfo& entry : entries) {
        // Tested first, because isFile() and isDir() follow links and could otherwise judge
        // something outside the root.
        if (entry.isSymLink()) continue;
        if (entry.isFile()) {
            // Flat files go whatever their age and are not counted in the result; files with other
            // names are left alone.
            if (oldFlat.match(entry.fileName()).hasMatch()) QFile::remove(entry.absoluteFilePath());
            continue;
        }
        if (!entry.isDir() || !slotName.match(entry.fileName()).hasMatch()) continue;
        // Starting from the folder's own time gives an empty slot an age too. Read times count as
        // well, so a copy that is opened but not changed stays, as far as the file system records
        // reads.
        qint64 lastUse = entry.lastModified().toMSecsSinceEpoch();
        const QFileInfoList files = QDir(entry.absoluteFilePath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo& file : files)
            lastUse = std::max({lastUse, file.lastModified().toMSecsSinceEpoch(), file.lastRead().toMSecsSinceEpoch()});
        // The comparison is strict: at the default of 2,592,000,000 ms a slot exactly that old
        // stays. One filled after `nowMs` gives a negative age and stays too.
        if (nowMs - lastUse > maxUnusedMs && QDir(entry.absoluteFilePath()).removeRecursively()) ++removed;
    }
    return removed;
}

QCoro::Task<QString> FileOpenCache::getOrFetch(QString remoteUrl, QString name, Progress onProgress) {
    const QString url = resolve(remoteUrl);
    if (url.isEmpty()) throw AppException(QStringLiteral("the file has no address"));
    // Keyed by the resolved URL, so different spellings of one address share a fetch. A caller who
    // joins has its `name` and `onProgress` ignored.
    std::shared_ptr<PendingFetch> pending = m_pending.value(url);
    if (!pending) {
        pending = std::make_shared<PendingFetch>();
        // Inserted before the fetch starts, because the coroutine may run to its end at once, and
        // its removal would then come before the insertion.
        m_pending.insert(url, pending);
        // The lambda captures nothing and takes everything as parameters: those are kept in the
        // coroutine's frame, while captures would die with the temporary lambda.
        fireAndForget(
            [](FileOpenCache* self, std::weak_ptr<int> life, QString url, QString name, Progress onProgress,
               std::shared_ptr<PendingFetch> pending) -> QCoro::Task<void> {
                try {
                    auto fetching = self->fetchInto(url, name, std::move(onProgress));
                    pending->path = co_await std::move(fetching);
                } catch (...) {
                    pending->error = std::current_exception();
                }
                // The life check must come first, since `self` may be gone. The entry is removed
                // before the waiters wake, so a failure is not remembered and a new call fetches
                // again.
                if (!life.expired() && self->m_pending.value(url) == pending) self->m_pending.remove(url);
                pending->finish();
            }(this, m_life, url, name, std::move(onProgress), pending),
            QStringLiteral("open_cache.fetch"));
    }
    co_return co_await PendingFetchAwaiter{pending};
}

QCoro::Task<QString> FileOpenCache::fetchInto(QString url, QString name, Progress onProgress) {
    const QString base = root();
    const QString target = blobPathIn(base, url, name);
    if (QFileInfo(target).isFile()) co_return target;
    const QString slot = slotDirIn(base, url);
    // A copy seeded under another name serves as well.
    if (const QString seeded = blobInSlot(slot); !seeded.isEmpty()) co_return seeded;
    if (!ensurePrivateDir(slot)) throw AppException(QStringLiteral("the cache folder cannot be created"));
    if (!m_options.fetch) throw AppException(QStringLiteral("files cannot be fetched"));
    const QString part = target + QStringLiteral(".part");
    auto fetching = m_options.fetch(url, part, std::move(onProgress));
    // From here on only locals are used, as the cache may be destroyed during the download.
    co_await std::move(fetching);
    // QFile::rename() fails if the target exists, so anything that appeared there meanwhile is
    // cleared first.
    QFile::remove(target);
    if (!QFile::rename(part, target)) {
        QFile::remove(part);
        throw AppException(QStringLiteral("the fetched file could not be put in place"));
    }
    co_return target;
}

bool FileOpenCache::isCached(const QString& url) const {
    const QString resolved = resolve(url);
    // Tests the configured path without calling root(), so a mere query neither creates the folder
    // nor starts the sweep.
    if (resolved.isEmpty() || m_options.root.isEmpty()) return false;
    return !blobInSlot(slotDirIn(m_options.root, resolved)).isEmpty();
}

QCoro::Task<void> FileOpenCache::seedFromLocalFile(QString url, QString fileName, QString localPath) {
    const QString resolved = resolve(url);
    // isCached() resolves its argument again, so `resolveUrl` must leave an already resolved URL
    // unchanged.
    if (resolved.isEmpty() || isCached(resolved) || !QFileInfo(localPath).isFile()) co_return;
    const QString target = blobPathIn(root(), resolved, fileName);
    QFuture<QString> copying = QtConcurrent::run(&copyIntoOpenSlot, localPath, target);
    const QString failure = co_await copying;
    if (!failure.isEmpty()) throw AppException(failure);
}

const Provider<std::shared_ptr<FileOpenCache>> fileOpenCacheProvider{
    QStringLiteral("fileOpenCacheProvider"), [](Ref& ref) -> std::shared_ptr<FileOpenCache> {
        const QString userId = *ref.watch(currentUserIdProvider);
        // Signed out means no cache at all, so users of this provider must expect null.
        if (userId.isEmpty()) return nullptr;
        const ServiceEndpoints endpoints = *ref.watch(serviceEndpointsProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        FileOpenCache::Options options;
        options.root = QDir(fileCacheFolderFor(userId)).filePath(QStringLiteral("open_files"));
        options.resolveUrl = [endpoints](const QString& url) { return endpoints.resolveFileUrl(url); };
        options.fetch = [scheduler](QString url, QString path, FileOpenCache::Progress progress) {
            return downloadUrlToPath(*scheduler, std::move(url), std::move(path), std::move(progress));
        };
        // Read once at creation; it is the reference time for the sweep, not a running clock.
        options.nowMs = scheduler->nowMs();
        return std::make_shared<FileOpenCache>(std::move(options));
    }};

const ProviderFamily<bool, QString> fileCachedProvider{
    QStringLiteral("fileCachedProvider"), [](Ref& ref, const QString& url) {
        const std::shared_ptr<FileOpenCache> cache = *ref.watch(fileOpenCacheProvider);
        // Computed when the provider is built; nothing here watches the folder for later changes.
        return cache && cache->isCached(url);
    }};

}  // namespace ostrel
