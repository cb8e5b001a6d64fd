/*
 * Creates owner-only folders and replaces a file's content in one step. A write first makes sure
 * the parent folder exists, fills a sibling temporary file, syncs it and renames it over the
 * target. Failures up to the rename return false with a message built from errno where a system
 * call failed.
 */
#include "app/framework/io/atomic_file.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel {

bool ensurePrivateDir(const QString& dir) {
    if (dir.isEmpty()) return false;
    const QFileInfo info(dir);
    if (info.isDir()) return true;
    const QString parent = info.absolutePath();
    // Recurses up to the nearest existing ancestor; the root is its own parent, which ends the
    // climb.
    if (parent != info.absoluteFilePath() && !QFileInfo(parent).isDir() && !ensurePrivateDir(parent)) return false;
    const QByteArray native = QFile::encodeName(info.absoluteFilePath());
    // EEXIST passes because another process may create the folder after the check above; the final
    // isDir still rejects a plain file of that name.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
    return QFileInfo(dir).isDir();
}

namespace {
QString errnoText(const QString& what) { return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error, int mode) {
    auto fail = [error](const QString& message) {
        if (error) *error = message;
        return false;
    };
    const QFileInfo info(path);
    if (!ensurePrivateDir(info.absolutePath())) return fail(QStringLiteral("cannot create folder ") + info.absolutePath());

    // The same folder keeps the rename within one file system.
    const QString tempPath = info.absoluteFilePath() + QStringLiteral(".tmp-") +
                             QString::number(QRandomGenerator::system()->generate64(), 36);
    const QByteArray tempNative = QFile::encodeName(tempPath);
    const int fd = ::open(tempNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return fail(errnoText(QStringLiteral("cannot create ") + tempPath));
    // The umask may have narrowed the mode; never widen it beyond what was asked, but do apply it.
    ::fchmod(fd, mode);

    const char* cursor = data.constData();
    qsizetype left = data.size();
    // A write may take only part of the data: if 4 of 10 bytes go out, the next pass starts at
    // offset 4 with 6 left. Empty data skips the loop.
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            // Built before close and unlink, which may overwrite errno.
            const QString message = errnoText(QStringLiteral("cannot write ") + tempPath);
            ::close(fd);
            ::unlink(tempNative.constData());
            return fail(message);
        }
        cursor += written;
        left -= written;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const QString message = errnoText(QStringLiteral("cannot sync ") + tempPath);
        ::unlink(tempNative.constData());
        return fail(message);
    }
    const QByteArray targetNative = QFile::encodeName(info.absoluteFilePath());
    // A symbolic link at the target is itself replaced, not the file it points to.
    if (::rename(tempNative.constData(), targetNative.constData()) != 0) {
        const QString message = errnoText(QStringLiteral("cannot replace ") + path);
        ::unlink(tempNative.constData());
        return fail(message);
    }
    const QByteArray dirNative = QFile::encodeName(info.absolutePath());
    // Syncing the folder helps the rename survive a crash; failure here is ignored because the new
    // content is already in place.
    const int dirFd = ::open(dirNative.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

}  // namespace ostrel
