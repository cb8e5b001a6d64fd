/*
 * Covers what the app keeps on disk: the preferences store, the atomic file writer it sits beside,
 * and the per-run temporary folder. Directories come from a temporary root created for each test,
 * and the preferences tests use a fake clock, so the 200 ms write delay passes when a test
 * advances it. A store writes its pending changes after that delay or on destruction, which is why
 * the tests open a second store on the same path to see what really reached the file.
 */
#include "app/framework/io/atomic_file.h"
#include "app/framework/json/json.h"
#include "app/framework/paths/app_paths.h"
#include "app/framework/prefs/preferences.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

// Masks off the file type and returns the permission bits alone. A failed stat gives -1, which
// equals no mode, so a missing file fails the comparison too.
int fileMode(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

class PreferencesTest : public ::testing::Test {
protected:
    // Declared before path because members are initialised in order: the temporary roots must
    // exist when supportDir() is evaluated.
    test::TempRoots roots;
    FakeScheduler scheduler;
    QString path = AppPaths::supportDir() + "/preferences.json";
};

TEST_F(PreferencesTest, KeepsTypesAndOrderAcrossRestart) {
    {
        Preferences prefs(path, scheduler);
        prefs.setString("z_last_login", "13800000000");  // digits stay a string
        // This is 2^53 + 1, which a double cannot hold; a number passed through one on its way to
        // or from the file would come back as 9007199254740992.
        prefs.setInt("a_count", 9007199254740993LL);
        prefs.setBool("m_flag", false);
        prefs.setDouble("scale", 1.25);
        prefs.setStringList("pins:usr_1", {"cnv_b", "cnv_a"});
        prefs.setValue("blob", Json{{"y", 1}, {"x", nullptr}});
    }  // destroyed: pending write flushed
    Preferences prefs(path, scheduler);
    EXPECT_EQ(prefs.keys(), (QStringList{"z_last_login", "a_count", "m_flag", "scale", "pins:usr_1", "blob"}));
    EXPECT_EQ(prefs.getString("z_last_login"), "13800000000");
    EXPECT_EQ(prefs.getInt("z_last_login"), std::nullopt);
    EXPECT_EQ(prefs.getInt("a_count"), 9007199254740993LL);
    EXPECT_EQ(prefs.getString("a_count"), std::nullopt);
    // An empty optional does not equal false, so this also proves that the key was stored and
    // found.
    EXPECT_EQ(prefs.getBool("m_flag"), false);
    EXPECT_EQ(prefs.getDouble("scale"), 1.25);
    EXPECT_EQ(prefs.getStringList("pins:usr_1"), (QStringList{"cnv_b", "cnv_a"}));
    EXPECT_EQ(dumpJson(prefs.value("blob")), QByteArray(R"({"y":1,"x":null})"));
    EXPECT_TRUE(prefs.value("missing").is_null());
}

TEST_F(PreferencesTest, FileIsOwnerOnlyAndWritesAreCoalesced) {
    Preferences prefs(path, scheduler);
    prefs.setString("a", "1");
    prefs.setString("b", "2");
    EXPECT_FALSE(QFile::exists(path));  // nothing written before the delay
    // Both sets fall into one delay: the file is still absent at 199 ms and appears at 200 ms.
    scheduler.advance(199ms);
    EXPECT_FALSE(QFile::exists(path));
    scheduler.advance(1ms);
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(fileMode(path), 0600);
    EXPECT_FALSE(prefs.hasPendingWrite());
    prefs.remove("a");
    EXPECT_TRUE(prefs.hasPendingWrite());
    scheduler.advance(200ms);
    Preferences reread(path, scheduler);
    EXPECT_EQ(reread.keys(), QStringList{"b"});
    // No temporary files are left beside it.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{"preferences.json"});
}

TEST_F(PreferencesTest, UnreadableFileIsSetAsideNotLost) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    Preferences prefs(path, scheduler);
    EXPECT_TRUE(prefs.keys().isEmpty());
    // The damaged file is renamed with a suffix, so its bytes stay available while the store
    // starts out empty.
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"preferences.json.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
}

TEST_F(PreferencesTest, ChangedSignalOnlyForRealChanges) {
    Preferences prefs(path, scheduler);
    QStringList changed;
    QObject::connect(&prefs, &Preferences::changed, [&](const QString& key) { changed << key; });
    prefs.setBool("x", true);
    prefs.setBool("x", true);
    prefs.remove("missing");
    prefs.remove("x");
    // Two signals from four calls: the first set and the final remove. Setting an equal value and
    // removing an unknown key are silent.
    EXPECT_EQ(changed, (QStringList{"x", "x"}));
}

TEST(AtomicFile, ReplacesContentAndCreatesPrivateParents) {
    test::TempRoots roots;
    const QString target = roots.path() + "/deep/er/secret.json";
    QString error;
    ASSERT_TRUE(writeFileAtomically(target, "one", &error)) << error.toStdString();
    ASSERT_TRUE(writeFileAtomically(target, "two", &error)) << error.toStdString();
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "two");
    EXPECT_EQ(fileMode(target), 0600);
    EXPECT_EQ(fileMode(roots.path() + "/deep/er"), 0700);
    // Nobody can create directories under /proc, not even root, so the parent step fails and has
    // to report why.
    EXPECT_FALSE(writeFileAtomically("/proc/forbidden/x", "y", &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(AppPathsTest, PrivateTempIsPerRunAndStaleRunsAreSwept) {
    test::TempRoots roots;
    const QString mine = AppPaths::privateTempDir();
    EXPECT_TRUE(mine.startsWith(roots.path()));
    EXPECT_EQ(fileMode(mine), 0700);
    EXPECT_EQ(AppPaths::privateTempDir(), mine);
    const QString sub = AppPaths::privateTempSubdir("clipboard_files");
    EXPECT_TRUE(QFileInfo(sub).isDir());

    // A run folder whose process has ended (no pid is that large) and one of a live process.
    const QString parent = QFileInfo(mine).absolutePath();
    const QString stale = parent + "/run-999999999-zz";
    // The inner folder makes the stale run non-empty, so the sweep must delete recursively.
    QDir().mkpath(stale + "/inner");
    // The parent process is surely running and is not this one, so the folder must survive for its
    // live pid, not for being our own.
    const QString live = parent + QString("/run-%1-other").arg(::getppid());
    QDir().mkpath(live);

    EXPECT_EQ(AppPaths::sweepStaleTempDirs(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_TRUE(QFileInfo::exists(mine));
}

}  // namespace
}  // namespace ostrel
