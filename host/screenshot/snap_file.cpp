/*
 * Keeps PNG captures in a folder only the current user can enter, and deletes old ones. The folder
 * path found by prepareSnapFolder suits the other two functions, and the empty path it gives on
 * failure makes them do nothing. Nothing is held in memory between calls, and the caller supplies
 * the time.
 */
#include "host/screenshot/snap_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::host {

namespace {

/// True when `path` is a real folder (not a link) of this user that nobody else may enter.
bool privateFolder(const QString& path) {
    // The struct keyword is needed because stat also names a function.
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return false;
    // 077 covers the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and fails.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

}  // namespace

QString prepareSnapFolder(const QString& cacheDir) {
    if (cacheDir.isEmpty() || !QDir().mkpath(cacheDir)) return {};
    const QString base = QDir(cacheDir).filePath(QStringLiteral("screenshots"));
    // Tries the plain name, then "-1" to "-99".
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = attempt == 0 ? base : base + QLatin1Char('-') + QString::number(attempt);
        if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0) {
            ::chmod(QFile::encodeName(path).constData(), 0700);  // whatever the umask
            return path;
        }
        // Ours from an earlier start: the pending sends' files are still in it.
        if (errno == EEXIST && privateFolder(path)) return path;
    }
    return {};
}

int sweepSnapFolder(const QString& folder, qint64 nowMs, int maxAgeDays) {
    if (folder.isEmpty()) return 0;
    // Widening first keeps the product out of int: 25 days are 2,160,000,000 ms, above the 32-bit
    // limit.
    const qint64 limit = nowMs - qint64(maxAgeDays) * 24 * 3600 * 1000;
    int removed = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // The entry's own time, never that of what a link points to.
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(name));
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) continue;
        const qint64 modifiedMs = qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        // A file exactly at the limit stays, and one that cannot be deleted is not counted.
        if (modifiedMs < limit && ::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

QString writeSnapFile(const QString& folder, const QImage& image, qint64 nowMs) {
    if (folder.isEmpty() || image.isNull()) return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding in memory first means a failed encode leaves no file behind.
    if (!image.save(&buffer, "PNG") || png.isEmpty()) return {};
    const QString stem = QDir(folder).filePath(QStringLiteral("ostrel-snap-") + QString::number(nowMs));
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = stem + (attempt ? QLatin1Char('-') + QString::number(attempt) : QString()) + QStringLiteral(".png");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors would meet the next name too.
            if (errno == EEXIST) continue;
            return {};
        }
        qint64 written = 0;
        // write may take fewer bytes than asked, so each round continues after those already
        // written.
        while (written < png.size()) {
            const ssize_t n = ::write(fd, png.constData() + written, size_t(png.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        // The && closes the descriptor here only after a full write; the short case closes it
        // below, so it is never closed twice. A failing close also counts as a failed write.
        const bool ok = written == png.size() && ::close(fd) == 0;
        if (!ok) {
            if (written != png.size()) ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return {};
        }
        return path;
    }
    return {};
}

}  // namespace ostrel::host
