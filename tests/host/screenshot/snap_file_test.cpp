// Where captures are written: a private folder under the cache folder that nobody else can
// plant a link in, files created exclusively, and a week's worth kept.
#include "host/screenshot/snap_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

namespace ostrel::host {
namespace {

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

QImage smallImage() {
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

TEST(SnapFolder, PrivateAndNeverThroughSomethingPlanted) {
    QTemporaryDir dir;
    const QString folder = prepareSnapFolder(dir.path());
    EXPECT_EQ(folder, dir.filePath("screenshots"));
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(prepareSnapFolder(dir.path()), folder);  // ours from an earlier start: kept

    // A link, a file or a folder open to others under the name: the next free suffix instead.
    struct Case {
        std::function<void(const QString&)> plant;
    };
    QTemporaryDir elsewhere;
    const std::vector<Case> cases = {
        {[&](const QString& path) { QFile::link(elsewhere.path(), path); }},
        {[](const QString& path) {
             QFile file(path);
             file.open(QIODevice::WriteOnly);
         }},
        {[](const QString& path) {
             QDir().mkdir(path);
             ::chmod(QFile::encodeName(path).constData(), 0755);
         }},
    };
    for (const Case& c : cases) {
        QTemporaryDir cache;
        c.plant(cache.filePath("screenshots"));
        const QString taken = prepareSnapFolder(cache.path());
        EXPECT_EQ(taken, cache.filePath("screenshots-1"));
        EXPECT_EQ(modeOf(taken), 0700u);
    }
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
}

TEST(SnapFolder, FilesAreExclusiveAndOldOnesGo) {
    QTemporaryDir dir;
    const QString folder = prepareSnapFolder(dir.path());
    const qint64 now = 1767225600000;
    const QString first = writeSnapFile(folder, smallImage(), now);
    EXPECT_EQ(first, folder + "/ostrel-snap-1767225600000.png");
    EXPECT_EQ(modeOf(first), 0600u);
    EXPECT_EQ(QImage(first).size(), QSize(4, 3));

    // The same millisecond again, and a link planted under the next name: neither is written through.
    QTemporaryDir elsewhere;
    QFile::link(elsewhere.filePath("target.png"), folder + "/ostrel-snap-1767225600000-1.png");
    const QString second = writeSnapFile(folder, smallImage(), now);
    EXPECT_EQ(second, folder + "/ostrel-snap-1767225600000-2.png");
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath("target.png")));
    EXPECT_EQ(writeSnapFile(folder, QImage(), now), "");
    EXPECT_EQ(writeSnapFile(dir.filePath("missing"), smallImage(), now), "");

    // Eight days old goes, six days old stays.
    const QString old = writeSnapFile(folder, smallImage(), now - 1);
    const qint64 day = 24 * 3600;
    struct utimbuf times {};
    times.actime = times.modtime = now / 1000 - 8 * day;
    ::utime(QFile::encodeName(old).constData(), &times);
    times.actime = times.modtime = now / 1000 - 6 * day;
    ::utime(QFile::encodeName(first).constData(), &times);
    EXPECT_EQ(sweepSnapFolder(folder, now), 1);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(first));
}

}  // namespace
}  // namespace ostrel::host
