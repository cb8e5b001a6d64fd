/*
 * Finds, measures and deletes cached files below a set of root folders. The asynchronous methods
 * await the roots from the source given to the constructor, then hand a copy to a static
 * counterpart on a worker thread, so the disk work shares no state with the service. Each of those
 * counterparts first resolves and filters the roots anew, and a deletion checks the single path
 * once more just before removing it. clear works on the entries of an earlier scan, which
 * previewBytes can total beforehand with the same arguments; clearAll lists the folders itself.
 */
#include "app/features/settings/data/cache_cleanup_service.h"

#include "app/framework/paths/app_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <optional>
#include <qcoro/qcorofuture.h>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

namespace cache_scan {
namespace {

constexpr qint64 kLargeFileBytes = 20LL * 1024 * 1024;
constexpr qint64 kDayMs = 86'400'000;

// Lower case and with the leading dot, the form in which classify cuts the extension from a name.
const QStringList kVideoExtensions = {
    QStringLiteral(".mp4"), QStringLiteral(".mov"), QStringLiteral(".m4v"), QStringLiteral(".mkv"),
    QStringLiteral(".webm"), QStringLiteral(".avi"), QStringLiteral(".3gp"), QStringLiteral(".flv"),
    QStringLiteral(".wmv"), QStringLiteral(".ts"), QStringLiteral(".mpeg"), QStringLiteral(".mpg")};

// The added slash keeps siblings apart: "/a/cache2" starts with "/a/cache" but not with
// "/a/cache/". A folder already ending in a slash, such as "/", gets no second one, since "//"
// would match nothing.
bool within(const QString& path, const QString& dir) {
    return path == dir || path.startsWith(dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/'));
}

// Qt returns an empty string for a path that does not exist, so callers read empty as "not there".
QString canonical(const QString& path) { return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath(); }

/// Roots and exclusions as real paths, without roots that must never be emptied or that another
/// root already holds.
struct Prepared {
    QStringList roots;
    QStringList excluded;
};

// Exclusions are resolved first because the roots are tested against them. A root inside an
// exclusion is dropped whole, while an exclusion inside a root stays listed and is skipped on the
// way through the tree.
Prepared prepare(const CacheRoots& given) {
    Prepared prepared;
    for (const QString& path : given.excluded)
        if (const QString real = canonical(path); !real.isEmpty()) prepared.excluded.append(real);
    // A root holding the shared temporary folder or the home folder would reach other programs' files.
    QStringList guarded;
    for (const QString& path : {QDir::tempPath(), QDir::homePath(), QDir::rootPath()})
        if (const QString real = canonical(path); !real.isEmpty()) guarded.append(real);
    QStringList candidates;
    for (const QString& path : given.roots) {
        const QString real = canonical(path);
        if (real.isEmpty() || !QFileInfo(real).isDir()) continue;
        // Drops a root that is or contains a guarded folder, not one that lies below it: with the
        // home folder "/home/u", both "/home" and "/home/u" go, and "/home/u/.cache/app" stays.
        if (std::any_of(guarded.begin(), guarded.end(), [&](const QString& g) { return within(g, real); })) continue;
        if (std::any_of(prepared.excluded.begin(), prepared.excluded.end(),
                        [&](const QString& e) { return within(real, e); }))
            continue;
        // Duplicates must go here, because the nesting test below ignores equal paths and would
        // let both copies through, counting their files twice.
        if (!candidates.contains(real)) candidates.append(real);
    }
    // Of "/c" and "/c/tmp" just "/c" remains; its walk reaches the other folder anyway, and
    // keeping both would count those files twice.
    for (const QString& root : candidates) {
        const bool nested = std::any_of(candidates.begin(), candidates.end(),
                                        [&](const QString& other) { return other != root && within(root, other); });
        if (!nested) prepared.roots.append(root);
    }
    return prepared;
}

bool excluded(const Prepared& prepared, const QString& path) {
    return std::any_of(prepared.excluded.begin(), prepared.excluded.end(),
                       [&](const QString& e) { return within(path, e); });
}

// Hidden entries are listed so that dot files are counted and do not keep a folder from being
// removed; the System flag adds broken links and special files. The list is complete before the
// caller starts, so deleting entries does not disturb the loop.
QFileInfoList children(const QString& dir) {
    return QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

/// Calls `onFile` for every plain file under `dir`; links and excluded folders are not entered.
template <typename OnFile>
void walk(const Prepared& prepared, const QString& dir, const OnFile& onFile) {
    for (const QFileInfo& info : children(dir)) {
        // Comes before the isDir test, which follows links and would report a link to a folder as
        // a folder.
        if (info.isSymLink()) continue;
        if (excluded(prepared, info.absoluteFilePath())) continue;
        if (info.isDir())
            walk(prepared, info.absoluteFilePath(), onFile);
        else if (info.isFile())
            onFile(info);
    }
}

/// `path` with its folder resolved, when it lies strictly inside a root and outside every
/// exclusion. The last component stays as named, so a link is judged and removed as itself.
std::optional<QString> resolveInside(const Prepared& prepared, const QString& path) {
    // The last component is not resolved, so a trailing ".." would climb out of the folder that
    // was checked. Paths with ".." anywhere are refused.
    if (path.split(QLatin1Char('/')).contains(QStringLiteral(".."))) return std::nullopt;
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (name.isEmpty() || name == QStringLiteral(".")) return std::nullopt;
    // Resolving the folder exposes links on the way: if "/c/x" links to "/data", "/c/x/f" becomes
    // "/data/f" and fails the test against root "/c".
    const QString parent = canonical(info.absolutePath());
    if (parent.isEmpty()) return std::nullopt;
    const QString resolved = parent + QLatin1Char('/') + name;
    const bool inside = std::any_of(prepared.roots.begin(), prepared.roots.end(), [&](const QString& root) {
        // The first condition protects the root folder itself, which within alone would accept.
        return resolved != root && within(resolved, root);
    });
    if (!inside || excluded(prepared, resolved)) return std::nullopt;
    return resolved;
}

enum class Kind { missing, link, folder, file, other };

struct Found {
    Kind kind = Kind::missing;
    qint64 size = 0;
};

// lstat describes a link itself instead of its target. When it fails, the default result says
// missing with size 0.
Found look(const QString& resolved) {
    struct stat st {};
    if (::lstat(QFile::encodeName(resolved).constData(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return {Kind::link, 0};
    if (S_ISDIR(st.st_mode)) return {Kind::folder, 0};
    if (S_ISREG(st.st_mode)) return {Kind::file, qint64(st.st_size)};
    return {Kind::other, 0};
}

bool unlinkPath(const QString& resolved) { return ::unlink(QFile::encodeName(resolved).constData()) == 0; }

/// Empties `dir` (already resolved and checked) and returns the bytes freed; folders left empty
/// are removed, folders still holding something kept.
qint64 clearTree(const Prepared& prepared, const QString& dir) {
    qint64 freed = 0;
    for (const QFileInfo& info : children(dir)) {
        // Refuses excluded folders here too, so the recursion never enters them.
        const std::optional<QString> resolved = resolveInside(prepared, info.absoluteFilePath());
        if (!resolved) continue;
        const Found found = look(*resolved);
        switch (found.kind) {
        case Kind::link: unlinkPath(*resolved); break;
        case Kind::folder:
            // The contents go first because rmdir removes empty folders alone. It fails, and the
            // folder stays, when an excluded folder, an unfinished download or a special file is
            // still inside; that failure is expected and its result ignored.
            freed += clearTree(prepared, *resolved);
            ::rmdir(QFile::encodeName(*resolved).constData());
            break;
        case Kind::file:
            // The size is added after unlink has succeeded, so a file that could not be removed
            // does not count as freed.
            if (!CacheCleanupService::isBeingWritten(info.fileName()) && unlinkPath(*resolved)) freed += found.size;
            break;
        case Kind::missing:
        case Kind::other: break;
        }
    }
    return freed;
}

}  // namespace
}  // namespace cache_scan

// The products need 64 bits: 30 days are 2,592,000,000 ms, already more than a 32-bit int holds. A
// value outside the enum falls through to one day.
qint64 cacheAgeMs(CacheAge age) {
    switch (age) {
    case CacheAge::day: return cache_scan::kDayMs;
    case CacheAge::week: return 7 * cache_scan::kDayMs;
    case CacheAge::month: return 30 * cache_scan::kDayMs;
    case CacheAge::halfYear: return 182 * cache_scan::kDayMs;
    }
    return cache_scan::kDayMs;
}

CacheCleanupService::CacheCleanupService(RootsSource roots) : m_roots(std::move(roots)) {}

QCoro::Task<CacheRoots> CacheCleanupService::roots() {
    // Without a source the roots are empty, so scans find nothing and clearing deletes nothing;
    // calling an empty std::function would throw.
    if (!m_roots) co_return CacheRoots{};
    QCoro::Task<CacheRoots> reading = m_roots();
    CacheRoots roots = co_await std::move(reading);
    co_return roots;
}

QCoro::Task<QList<CacheFileEntry>> CacheCleanupService::scan() {
    QCoro::Task<CacheRoots> reading = roots();
    const CacheRoots where = co_await std::move(reading);
    // QtConcurrent stores its own copy of the roots for the worker.
    QFuture<QList<CacheFileEntry>> scanning = QtConcurrent::run(&CacheCleanupService::scanNow, where);
    QList<CacheFileEntry> entries = co_await scanning;
    co_return entries;
}

QCoro::Task<qint64> CacheCleanupService::measure() {
    QCoro::Task<CacheRoots> reading = roots();
    const CacheRoots where = co_await std::move(reading);
    QFuture<qint64> measuring = QtConcurrent::run(&CacheCleanupService::measureNow, where);
    const qint64 bytes = co_await measuring;
    co_return bytes;
}

// The caller passes the time in, so the same nowMs gives previewBytes and the deletion the same
// age limit.
QCoro::Task<qint64> CacheCleanupService::clear(QList<CacheFileEntry> entries, CacheAge age, CacheCategory category,
                                               qint64 nowMs) {
    QCoro::Task<CacheRoots> reading = roots();
    const CacheRoots where = co_await std::move(reading);
    QFuture<qint64> clearing = QtConcurrent::run(&CacheCleanupService::clearNow, where, std::move(entries), age,
                                                 category, nowMs);
    const qint64 freed = co_await clearing;
    co_return freed;
}

QCoro::Task<qint64> CacheCleanupService::clearAll() {
    QCoro::Task<CacheRoots> reading = roots();
    const CacheRoots where = co_await std::move(reading);
    QFuture<qint64> clearing = QtConcurrent::run(&CacheCleanupService::clearAllNow, where);
    const qint64 freed = co_await clearing;
    co_return freed;
}

// Looks at the part below the root, so folder names above it cannot mark a file as an attachment.
// With root "/c", "/c/open_files/A.MP4" becomes "/open_files/a.mp4", giving extension ".mp4" and
// both flags set. A path no longer than the root is used whole.
CacheFileEntry CacheCleanupService::classify(const QString& path, qint64 size, qint64 modifiedMs, const QString& root) {
    const QString relative = (path.size() > root.size() ? path.mid(root.size()) : path).toLower();
    const QString name = relative.section(QLatin1Char('/'), -1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot) : QString();
    return CacheFileEntry{.path = path,
                          .size = size,
                          .modifiedMs = modifiedMs,
                          .isAttachment = relative.contains(QStringLiteral("open_files")),
                          .isVideo = cache_scan::kVideoExtensions.contains(extension)};
}

bool CacheCleanupService::matches(const CacheFileEntry& entry, CacheAge age, CacheCategory category, qint64 nowMs) {
    // The limit is inclusive: with nowMs 1,000,000,000 and one day, the cut-off is 913,600,000; a
    // file modified at that moment matches, one modified a millisecond later does not.
    if (entry.modifiedMs > nowMs - cacheAgeMs(age)) return false;
    switch (category) {
    case CacheCategory::all: return true;
    case CacheCategory::attachments: return entry.isAttachment;
    case CacheCategory::video: return entry.isVideo;
    case CacheCategory::large: return entry.size >= cache_scan::kLargeFileBytes;
    }
    return false;
}

qint64 CacheCleanupService::previewBytes(const QList<CacheFileEntry>& entries, CacheAge age, CacheCategory category,
                                         qint64 nowMs) {
    qint64 total = 0;
    for (const CacheFileEntry& entry : entries)
        if (matches(entry, age, category, nowMs)) total += entry.size;
    return total;
}

QList<CacheFileEntry> CacheCleanupService::scanNow(const CacheRoots& roots) {
    const cache_scan::Prepared prepared = cache_scan::prepare(roots);
    QList<CacheFileEntry> entries;
    for (const QString& root : prepared.roots) {
        cache_scan::walk(prepared, root, [&](const QFileInfo& info) {
            // Unfinished downloads are left out here but counted by measureNow, so the entries can
            // add up to less than the measured total.
            if (isBeingWritten(info.fileName())) return;
            entries.append(classify(info.absoluteFilePath(), info.size(),
                                    info.lastModified().toMSecsSinceEpoch(), root));
        });
    }
    return entries;
}

qint64 CacheCleanupService::measureNow(const CacheRoots& roots) {
    const cache_scan::Prepared prepared = cache_scan::prepare(roots);
    qint64 total = 0;
    for (const QString& root : prepared.roots) cache_scan::walk(prepared, root, [&](const QFileInfo& info) { total += info.size(); });
    return total;
}

qint64 CacheCleanupService::clearNow(const CacheRoots& roots, const QList<CacheFileEntry>& entries, CacheAge age,
                                     CacheCategory category, qint64 nowMs) {
    // The entries may be older than the folders' present state, so their paths are checked against
    // freshly resolved roots.
    const cache_scan::Prepared prepared = cache_scan::prepare(roots);
    qint64 freed = 0;
    for (const CacheFileEntry& entry : entries) {
        if (!matches(entry, age, category, nowMs)) continue;
        const std::optional<QString> resolved = cache_scan::resolveInside(prepared, entry.path);
        if (!resolved) continue;
        // A path that has since vanished or become a folder is skipped and adds nothing.
        const cache_scan::Found found = cache_scan::look(*resolved);
        if (found.kind == cache_scan::Kind::link) {
            // Something put a link where the file was: it goes, what it points at stays.
            cache_scan::unlinkPath(*resolved);
        } else if (found.kind == cache_scan::Kind::file && !isBeingWritten(QFileInfo(*resolved).fileName()) &&
                   cache_scan::unlinkPath(*resolved)) {
            // Adds the size recorded by the scan, the figure previewBytes sums, whereas clearTree
            // adds the size read from disk.
            freed += entry.size;
        }
    }
    return freed;
}

qint64 CacheCleanupService::clearAllNow(const CacheRoots& roots) {
    const cache_scan::Prepared prepared = cache_scan::prepare(roots);
    qint64 freed = 0;
    for (const QString& root : prepared.roots) freed += cache_scan::clearTree(prepared, root);
    return freed;
}

qint64 CacheCleanupService::folderSize(const QString& dir) {
    const QString real = cache_scan::canonical(dir);
    if (real.isEmpty() || !QFileInfo(real).isDir()) return 0;
    qint64 total = 0;
    // The empty Prepared means no exclusions apply, so the folder is measured whole whether or not
    // it belongs to the cache.
    cache_scan::walk(cache_scan::Prepared{}, real, [&](const QFileInfo& info) { total += info.size(); });
    return total;
}

// Matches the end of the name with case, as in "a.zip.part" and "a.zip.part.json".
bool CacheCleanupService::isBeingWritten(const QString& fileName) {
    return fileName.endsWith(QLatin1String(".part")) || fileName.endsWith(QLatin1String(".part.json"));
}

CacheRoots appCacheRoots(const QString& downloadsDir) {
    CacheRoots roots;
    roots.roots.append(AppPaths::cacheDir());
    // Temporary folders are named "run-<pid>-<random>" side by side: this run's stays, as do those
    // of instances still running; the others belong to runs that have ended.
    const QString current = AppPaths::privateTempDir();
    // Needs its own entry because the loop below skips this folder, and it would be emptied if it
    // lay inside a root.
    roots.excluded.append(current);
    const QDir parent = QFileInfo(current).absoluteDir();
    const QStringList runs = parent.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& run : runs) {
        const QString path = parent.filePath(run);
        if (path == current) continue;
        bool ok = false;
        // "run-412-x7" loses its first four characters and is cut at the next dash, giving 412. A
        // name without a number there leaves ok false and counts as an ended run.
        const qint64 pid = run.mid(4).section(QLatin1Char('-'), 0, 0).toLongLong(&ok);
        // Signal 0 delivers nothing and just tests whether the process exists; EPERM means it
        // exists but may not be signalled. Zero and negative values are ruled out because kill
        // takes them as process groups. Another folder bearing this process's own number is a
        // leftover from an earlier process with that number, so it counts as ended.
        const bool running = ok && pid > 0 && pid != QCoreApplication::applicationPid() &&
                             (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
        (running ? roots.excluded : roots.roots).append(path);
    }
    roots.excluded.append(AppPaths::supportDir());
    if (!downloadsDir.isEmpty()) roots.excluded.append(downloadsDir);
    return roots;
}

}  // namespace ostrel
