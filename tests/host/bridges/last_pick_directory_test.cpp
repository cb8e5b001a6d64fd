/*
 * Checks that a file picker's last folder is remembered per kind in Preferences and offered again
 * only while it exists. remember takes the path of a picked file and stores its folder, read gives
 * that folder or nothing, and startFolder falls back to the home folder. Each test that needs a
 * store builds its own in a temporary folder.
 */
#include "app/core/services/platform/last_pick_directory.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The order of the members matters: preferences is built from dir and scheduler, so both must be
// declared before it.
struct PickFixture {
    QTemporaryDir dir;
    FakeScheduler scheduler;
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json")), scheduler};
    // Creates the folder on disk too, because remember ignores a path whose folder is missing.
    QString folder(const QString& name) {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }
};

TEST(LastPickDirectory, RemembersTheFolderOfAbsolutePathsToExistingFolders) {
    PickFixture f;
    const QString pictures = f.folder(QStringLiteral("pictures"));
    const LastPickDirectory& attachments = LastPickDirectory::attachments;

    EXPECT_EQ(attachments.read(&f.preferences), std::nullopt);
    // cat.png itself is never created; only its folder has to exist.
    attachments.remember(&f.preferences, pictures + QStringLiteral("/cat.png"));
    EXPECT_EQ(attachments.read(&f.preferences), pictures);
    EXPECT_EQ(f.preferences.getString(QStringLiteral("last_pick_dir:attachments")), pictures);
    EXPECT_EQ(LastPickDirectory::chatArchive.read(&f.preferences), std::nullopt) << "kinds are kept apart";

    // None of these replaces the remembered folder.
    for (const QString& ignored : {QString(), QStringLiteral("cat.png"), QStringLiteral("pictures/cat.png"),
                                   f.dir.filePath(QStringLiteral("missing/cat.png"))}) {
        // In turn: an empty path, a bare name, a relative path, and an absolute path into a
        // missing folder.
        attachments.remember(&f.preferences, ignored);
        EXPECT_EQ(attachments.read(&f.preferences), pictures) << ignored.toStdString();
    }

    ASSERT_TRUE(QDir(pictures).removeRecursively());
    // The folder was valid when it was stored, so read has to look at the disk again.
    EXPECT_EQ(attachments.read(&f.preferences), std::nullopt) << "a deleted folder is not offered";
}

TEST(LastPickDirectory, APickerStartsInTheRememberedFolderElseAtHome) {
    PickFixture f;
    const LastPickDirectory& wallpaper = LastPickDirectory::chatWallpaper;
    EXPECT_EQ(wallpaper.startFolder(&f.preferences), QDir::homePath()) << "nothing remembered";
    EXPECT_EQ(wallpaper.startFolder(nullptr), QDir::homePath()) << "no store";
    const QString pictures = f.folder(QStringLiteral("pictures"));
    wallpaper.remember(&f.preferences, pictures + QStringLiteral("/sky.png"));
    EXPECT_EQ(wallpaper.startFolder(&f.preferences), pictures);
    ASSERT_TRUE(QDir(pictures).removeRecursively());
    EXPECT_EQ(wallpaper.startFolder(&f.preferences), QDir::homePath()) << "the remembered folder is gone";
}

TEST(LastPickDirectory, WithoutAStoreNothingIsReadOrThrown) {
    EXPECT_EQ(LastPickDirectory::hostExecutable.read(nullptr), std::nullopt);
    EXPECT_NO_THROW(LastPickDirectory::hostExecutable.remember(nullptr, QDir::tempPath() + QStringLiteral("/x")));
    EXPECT_EQ(LastPickDirectory::chatWallpaper.preferenceKey(), QStringLiteral("last_pick_dir:chat_wallpaper"));
}

}  // namespace
}  // namespace ostrel
