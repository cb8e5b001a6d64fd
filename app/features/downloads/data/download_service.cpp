/*
 * Resolves the folder that downloads are written to, lists what it holds, and carries a file from
 * a reserved hidden partial to its final name without overwriting anything. A name is reserved by
 * reservePartial, its bytes go into the partial, writeSidecar records what a later resume needs,
 * and landPartial or discardPartial ends the reservation. Reserved names live in m_inFlight, keyed
 * by the folder string, and are combined with what is on disk whenever a new name is picked.
 * Folder scans and import copies run on the thread pool through free functions that touch no
 * member; m_inFlight has no lock, so its users must stay on one thread.
 */
#include "app/features/downloads/data/download_service.h"

#include "app/core/utils/display_name.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/logging/logger.h"
#include "app/framework/prefs/preferences.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <qcoro/qcorofuture.h>
#include <unistd.h>

namespace ostrel {

namespace {

const Logger downloadsLog(QStringLiteral("downloads"));

const QString kDownloadsCustomDirKey = QStringLiteral("downloads.customDir");
const QString kDownloadsCustomBookmarkKey = QStringLiteral("downloads.customDirBookmark");
const QString kPartialSuffix = QStringLiteral(".part");
const QString kPartialSidecarSuffix = QStringLiteral(".part.json");

// A partial is private to the owner while it fills; group and others gain read access when
// landPartial has renamed it.
constexpr QFileDevice::Permissions kPartialMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kLandedMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

// "a.pdf" becomes ".a.pdf.part". The leading dot keeps the partial out of the visible files in
// scanDownloadFolder and out of migrateFiles.
QString partialNameFor(const QString& finalName) { return QLatin1Char('.') + finalName + kPartialSuffix; }

/// The final name a hidden partial stands for, or "" when `name` is no partial.
QString finalNameOfPartial(const QString& name) {
    // The length test rejects ".part" and "..part", which match both ends but leave no name
    // between them.
    if (!name.startsWith(QLatin1Char('.')) || !name.endsWith(kPartialSuffix) || name.size() <= 1 + kPartialSuffix.size())
        return {};
    // For ".a.pdf.part", 11 characters, this takes 11 - 1 - 5 = 5 characters from index 1:
    // "a.pdf".
    return name.mid(1, name.size() - 1 - kPartialSuffix.size());
}

// A partial counts as resumable when its sidecar opens, parses as an object and holds a URL.
// Otherwise it is left out of the scan but stays on disk, where takenNames still counts its name.
std::optional<PartialDownload> readPartialDownload(const QDir& dir, const QString& partialName) {
    const QString finalName = finalNameOfPartial(partialName);
    if (finalName.isEmpty()) return std::nullopt;
    const QString partialPath = dir.filePath(partialName);
    QFile sidecar(sidecarPathFor(partialPath));
    if (!sidecar.open(QIODevice::ReadOnly)) return std::nullopt;
    // Capped at 64 KiB so that an oversized sidecar is not loaded whole.
    const std::optional<Json> record = parseJsonObject(sidecar.read(64 * 1024));
    if (!record) return std::nullopt;
    // The received count comes from the partial's real size, not from the sidecar's "received",
    // which may be older than the last bytes written. A missing or negative total becomes 0,
    // meaning the size is unknown.
    PartialDownload partial{.finalName = finalName,
                            .partialPath = partialPath,
                            .url = jsonString(*record, "url"),
                            .fileName = jsonString(*record, "fileName"),
                            .receivedBytes = QFileInfo(partialPath).size(),
                            .totalBytes = std::max<qint64>(0, jsonIntOr(*record, "total", 0)),
                            .validator = jsonString(*record, "validator").toLatin1()};
    if (partial.url.isEmpty()) return std::nullopt;
    if (partial.fileName.isEmpty()) partial.fileName = finalName;
    return partial;
}

DownloadFolderScan scanDownloadFolder(const QString& path) {
    DownloadFolderScan scan;
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        // Links are skipped, so the list holds files that really lie in this folder.
        if (entry.isSymLink() || !entry.isFile()) continue;
        const QString name = entry.fileName();
        // Dot files are not listed as downloads. A sidecar such as ".a.pdf.part.json" also arrives
        // here and yields nothing, because it does not end in ".part".
        if (name.startsWith(QLatin1Char('.'))) {
            if (auto partial = readPartialDownload(dir, name)) scan.partials.append(std::move(*partial));
            continue;
        }
        scan.files.append(DownloadItem{.id = entry.absoluteFilePath(),
                                       .fileName = name,
                                       .localPath = entry.absoluteFilePath(),
                                       .status = DownloadStatus::completed,
                                       .receivedBytes = entry.size(),
                                       .totalBytes = entry.size(),
                                       .modifiedAtMs = entry.lastModified().toMSecsSinceEpoch()});
    }
    // Newest first. The entries arrive sorted by name, and the stable sort keeps that order among
    // files with equal times.
    std::stable_sort(scan.files.begin(), scan.files.end(), [](const DownloadItem& a, const DownloadItem& b) {
        return a.modifiedAtMs.value_or(0) > b.modifiedAtMs.value_or(0);
    });
    return scan;
}

/// Copies `source` into the already created `target` in steps; "" or why not.
QString copyIntoPartial(const QString& source, const QString& target) {
    QFile in(source);
    if (!QFileInfo(source).isFile() || !in.open(QIODevice::ReadOnly)) return QStringLiteral("the file cannot be read");
    QFile out(target);
    // The partial already exists, so opening it keeps the owner-only mode it was created with.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return out.errorString();
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(256 * 1024);
        // An empty chunk is a failure only when the file reports an error; otherwise the loop
        // condition decides whether to go on.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) return in.errorString();
        if (out.write(chunk) != chunk.size()) return out.errorString();
    }
    // Pushes out the buffered bytes while an error, such as a full disk, can still be returned; a
    // failure during the destructor's close would go unnoticed.
    if (!out.flush()) return out.errorString();
    return {};
}

// Compares paths as text after folding "..": in "/d", the name "../x" gives "/x" with parent "/",
// and "sub/x" has parent "/d/sub", so both are refused. Links are not resolved.
bool nameLiesIn(const QString& dir, const QString& name) {
    const QString joined = QDir::cleanPath(QDir(dir).absolutePath() + QLatin1Char('/') + name);
    return QFileInfo(joined).absolutePath() == QDir::cleanPath(QDir(dir).absolutePath());
}

}  // namespace

QString sidecarPathFor(const QString& partialPath) { return partialPath + QStringLiteral(".json"); }

DownloadService::DownloadService(Dependencies deps) : m_deps(std::move(deps)) {
    if (m_deps.tempDir.isEmpty()) m_deps.tempDir = QDir::tempPath();
}

// An empty stored path counts as unset, so storing one brings back the default folder.
std::optional<QString> DownloadService::customDirPath() const {
    if (!m_deps.prefs) return std::nullopt;
    auto value = m_deps.prefs->getString(kDownloadsCustomDirKey);
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

std::optional<QString> DownloadService::customBookmark() const {
    if (!m_deps.prefs) return std::nullopt;
    auto value = m_deps.prefs->getString(kDownloadsCustomBookmarkKey);
    if (!value || value->isEmpty()) return std::nullopt;
    return value;
}

// Tries the custom folder, then the default, then one under the temp folder. It throws only when
// the last cannot be created either.
QCoro::Task<QString> DownloadService::currentDirPath() {
    if (const std::optional<QString> custom = customDirPath()) {
        try {
            if (!m_accessStarted) {
                // Set before the await, so a second call that arrives while this one is suspended
                // does not start access again.
                m_accessStarted = true;
                const std::optional<QString> bookmark = customBookmark();
                if (bookmark && m_deps.startAccess) {
                    auto starting = m_deps.startAccess(*bookmark);
                    co_await std::move(starting);
                }
            }
            // This throw is caught just below and leads on to the default folder.
            if (!QDir().mkpath(*custom) || !QFileInfo(*custom).isWritable())
                throw AppException(QStringLiteral("the folder cannot be written"));
            co_return QDir(*custom).absolutePath();
        } catch (...) {
            // A picked folder that went away (an unplugged disk) must not stop downloads.
        }
    }
    co_return ensureUsableDir(m_deps.defaultDir ? m_deps.defaultDir() : QString());
}

QString DownloadService::ensureUsableDir(const QString& dir) {
    if (!dir.isEmpty() && QDir().mkpath(dir) && QFileInfo(dir).isWritable()) return QDir(dir).absolutePath();
    downloadsLog.w(QStringLiteral("default dir \"%1\" unusable, falling back to temp").arg(dir));
    const QString fallback = QDir(m_deps.tempDir).filePath(QStringLiteral("ostrel_downloads"));
    if (!QDir().mkpath(fallback)) throw AppException(QStringLiteral("no downloads folder can be created"));
    return fallback;
}

// A folder that cannot be resolved gives an empty scan and a log line instead of an error for the
// caller.
QCoro::Task<DownloadFolderScan> DownloadService::scanFolder() {
    QString dir;
    try {
        auto resolving = currentDirPath();
        dir = co_await std::move(resolving);
    } catch (const std::exception& error) {
        downloadsLog.w(QStringLiteral("listDownloadItems dir resolve failed"), QString::fromUtf8(error.what()));
        co_return DownloadFolderScan{};
    }
    QFuture<DownloadFolderScan> scanning = QtConcurrent::run(&scanDownloadFolder, dir);
    co_return co_await scanning;
}

QCoro::Task<QList<DownloadItem>> DownloadService::listDownloadItems() {
    auto scanning = scanFolder();
    DownloadFolderScan scan = co_await std::move(scanning);
    co_return std::move(scan.files);
}

// The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz". A name with no
// dot, or only a leading one, is numbered at its end. The loop ends because the set is finite.
QString DownloadService::dedupFilename(const QString& name, const QSet<QString>& existing) {
    if (!existing.contains(name)) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot <= 0 ? name : name.left(dot);
    const QString ext = dot <= 0 ? QString() : name.mid(dot);
    for (qint64 n = 1;; ++n) {
        const QString candidate = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + ext;
        if (!existing.contains(candidate)) return candidate;
    }
}

QString DownloadService::safeDownloadName(const QString& name) {
    QString last = name;
    // Both separators count on every platform, so "x\y/b.txt" and "x/y\b.txt" both give "b.txt".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0) last = name.mid(cut + 1);
    // Leading dots are stripped next, since a dot name would be hidden from the list and could
    // pass for a partial. A name such as "..." ends up empty and becomes "download".
    QString clean = withoutInvisibleControls(last).trimmed();
    while (clean.startsWith(QLatin1Char('.'))) clean.remove(0, 1);
    if (clean.isEmpty()) return QStringLiteral("download");
    // The limit is in UTF-8 bytes, not characters. A partial's sidecar adds 11 bytes to the name
    // (".", ".part", ".json") and a dedup number adds more, so kMaxNameBytes must stay that far
    // below the file system's limit.
    if (clean.toUtf8().size() <= kMaxNameBytes) return clean;
    const qsizetype dot = clean.lastIndexOf(QLatin1Char('.'));
    QString ext = dot > 0 ? clean.mid(dot) : QString();
    // An ending of more than 16 bytes, dot included, is not kept as an extension and is shortened
    // with the rest.
    if (ext.toUtf8().size() > 16) ext.clear();
    QString base = ext.isEmpty() ? clean : clean.left(dot);
    const int room = kMaxNameBytes - int(ext.toUtf8().size());
    // Cut by whole code points so no half of a character is left.
    while (base.toUtf8().size() > room) {
        base.chop(1);
        // A character outside the basic plane takes two UTF-16 units; once its low half is
        // chopped, the high half must go too.
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    return base + ext;
}

// Joins names reserved in this process, entries on disk, and the final names that partials on disk
// stand for, so a paused transfer keeps its name after a restart. The set is a copy; adding to it
// reserves nothing.
QSet<QString> DownloadService::takenNames(const QString& dir) const {
    QSet<QString> names = m_inFlight.value(dir);
    const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        names.insert(entry);
        if (const QString final = finalNameOfPartial(entry); !final.isEmpty()) names.insert(final);
    }
    return names;
}

// Creates the empty partial and reserves its final name. The caller must end with landPartial,
// discardPartial or release, passing the same folder string, or the name stays taken.
PartialDownload DownloadService::reservePartial(const QString& dir, const QString& fileName, const QString& url) {
    const QString safe = safeDownloadName(fileName);
    QSet<QString> taken = takenNames(dir);
    for (int attempts = 0; attempts < 1000; ++attempts) {
        const QString finalName = dedupFilename(safe, taken);
        if (!nameLiesIn(dir, finalName)) throw AppException(QStringLiteral("the file name is not allowed"));
        const QString partialPath = QDir(dir).filePath(partialNameFor(finalName));
        QFile file(partialPath);
        // NewOnly fails on an existing file, so a successful open proves that this call created
        // the partial.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kPartialMode)) {
            m_inFlight[dir].insert(finalName);
            return PartialDownload{.finalName = finalName, .partialPath = partialPath, .url = url, .fileName = fileName};
        }
        // No file at that path means the open failed for another reason, such as missing rights,
        // and another name would not help. If one exists, the name counts as taken and the next is
        // tried.
        if (!QFileInfo::exists(partialPath)) throw AppException(file.errorString());
        taken.insert(finalName);
    }
    throw AppException(QStringLiteral("no free file name"));
}

// Moves a finished partial to its final name and returns the path, which may carry a different
// number than the one reserved. When it throws, the partial, its sidecar and the reservation all
// remain for the caller to handle.
QString DownloadService::landPartial(const QString& dir, const PartialDownload& partial) {
    QString finalName = partial.finalName;
    QSet<QString> taken;
    for (int attempts = 0; attempts < 1000; ++attempts) {
        const QString target = QDir(dir).filePath(finalName);
        const int error = renameNoReplace(partial.partialPath, target);
        if (error == 0) {
            QFile::setPermissions(target, kLandedMode);
            QFile::remove(sidecarPathFor(partial.partialPath));
            // Releases the name that was reserved, even when the file landed under another.
            release(dir, partial.finalName);
            return target;
        }
        if (error != EEXIST) throw AppException(QStringLiteral("the download could not be put in place"));
        // Somebody outside the app took the name meanwhile.
        if (taken.isEmpty()) taken = takenNames(dir);
        taken.insert(finalName);
        // Numbers from the reserved name rather than the last try, so a second collision on
        // "a.pdf" gives "a (2).pdf" and not "a (1) (1).pdf".
        finalName = dedupFilename(partial.finalName, taken);
    }
    throw AppException(QStringLiteral("no free file name"));
}

// Stores the fields that readPartialDownload needs after a restart; without a URL the partial
// would not be offered again.
void DownloadService::writeSidecar(const QString&, const PartialDownload& partial) {
    const Json record{{"url", partial.url},
                      {"fileName", partial.fileName},
                      {"received", partial.receivedBytes},
                      {"total", partial.totalBytes},
                      {"validator", QString::fromLatin1(partial.validator)}};
    writeFileAtomically(sidecarPathFor(partial.partialPath), dumpJson(record));
}

void DownloadService::discardPartial(const QString& dir, const PartialDownload& partial) {
    QFile::remove(partial.partialPath);
    QFile::remove(sidecarPathFor(partial.partialPath));
    release(dir, partial.finalName);
}

// Reserves a name whose partial already exists, where reservePartial would pick a new one. False
// means it is already in use, which keeps two transfers from writing to one partial.
bool DownloadService::claim(const QString& dir, const QString& finalName) {
    QSet<QString>& names = m_inFlight[dir];
    if (names.contains(finalName)) return false;
    names.insert(finalName);
    return true;
}

// Releasing an unknown folder or name does nothing. A folder's entry goes away with its last name.
void DownloadService::release(const QString& dir, const QString& finalName) {
    auto it = m_inFlight.find(dir);
    if (it == m_inFlight.end()) return;
    it->remove(finalName);
    if (it->isEmpty()) m_inFlight.erase(it);
}

// The folder is resolved once and kept, so changing the setting during the copy does not separate
// the reservation from its release. No sidecar is written, so an interrupted import is not offered
// for resuming.
QCoro::Task<QString> DownloadService::importLocalFile(QString source, QString fileName) {
    auto resolving = currentDirPath();
    const QString dir = co_await std::move(resolving);
    const PartialDownload partial = reservePartial(dir, fileName, {});
    QFuture<QString> copying = QtConcurrent::run(&copyIntoPartial, source, partial.partialPath);
    const QString failure = co_await copying;
    if (!failure.isEmpty()) {
        discardPartial(dir, partial);
        throw AppException(failure);
    }
    co_return landPartial(dir, partial);
}

QCoro::Task<void> DownloadService::deleteDownload(QString path) {
    // A path that is missing or not a file is no error; nothing is deleted.
    if (QFileInfo(path).isFile() && !QFile::remove(path))
        throw AppException(QStringLiteral("the file could not be deleted"));
    co_return;
}

void DownloadService::setCustomDir(const QString& path, const QString& bookmark) {
    if (!m_deps.prefs) return;
    m_deps.prefs->setString(kDownloadsCustomDirKey, path);
    // Removes the old bookmark so that it is not used with the new path.
    if (bookmark.isEmpty())
        m_deps.prefs->remove(kDownloadsCustomBookmarkKey);
    else
        m_deps.prefs->setString(kDownloadsCustomBookmarkKey, bookmark);
    // Keeps currentDirPath from calling startAccess for the new folder, so the folder must already
    // be accessible when it is set.
    m_accessStarted = true;
}

// Moves the visible files and leaves hidden ones, partials included, in the old folder. An error
// stops the run with the files moved so far in the new folder; a repeated call goes on with the
// rest.
QCoro::Task<void> DownloadService::migrateFiles(QString from, QString to) {
    if (from == to) co_return;
    if (!QDir().mkpath(to)) throw AppException(QStringLiteral("the new folder cannot be created"));
    if (!QFileInfo(from).isDir()) co_return;
    QSet<QString> names = takenNames(to);
    const QFileInfoList entries = QDir(from).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || entry.fileName().startsWith(QLatin1Char('.'))) continue;
        const QString name = dedupFilename(entry.fileName(), names);
        // Keeps a later file of this run from being given the same name.
        names.insert(name);
        const QString target = QDir(to).filePath(name);
        const int error = renameNoReplace(entry.absoluteFilePath(), target);
        if (error == 0) continue;
        // EXDEV means the folders are on different file systems, where a rename cannot work. The
        // file is copied instead, and the original is removed only after the copy succeeds.
        if (error != EXDEV) throw AppException(QStringLiteral("\"%1\" could not be moved").arg(entry.fileName()));
        if (!QFile::copy(entry.absoluteFilePath(), target))
            throw AppException(QStringLiteral("\"%1\" could not be copied").arg(entry.fileName()));
        QFile::remove(entry.absoluteFilePath());
    }
}

// Returns 0 or the errno value, on which callers branch: EEXIST for a taken name, EXDEV for
// another file system.
int DownloadService::renameNoReplace(const QString& from, const QString& to) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // The kernel checks the target and renames in one step; a separate existence test would let
    // another process take the name in between.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return 0;
    // EINVAL and ENOSYS say that the flag or the call is not supported; other errors are real
    // results and go back to the caller.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails on an existing name just the same.
    if (::link(source.constData(), target.constData()) != 0) return errno;
    ::unlink(source.constData());
    return 0;
}

}  // namespace ostrel
