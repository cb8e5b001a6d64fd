/*
 * Checks where the paths of host executables come from: a store that keeps manually set and
 * remembered paths per host in the preferences, and a scan of the npx cache for a harness binary.
 * The store tests look at the raw preference text as well as the getters, because its JSON form is
 * part of what is kept. The scan tests build small cache folders on disk and set the binaries'
 * ages by hand.
 */
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/core/services/local_agent/npx_cache_scan.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class HostExecutableStoreTest : public ::testing::Test {
protected:
    // The member order matters: the preferences need the scheduler and the folder, and the store
    // needs the preferences, and members are initialised in the order of declaration.
    FakeScheduler scheduler;
    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), scheduler);
    HostExecutableStore store{preferences};
};

TEST_F(HostExecutableStoreTest, manual_and_remembered_paths_per_host) {
    store.setManualPath("codex", QStringLiteral("/opt/codex/bin/codex"));
    store.rememberPath("codex", QStringLiteral("/usr/local/bin/codex"));
    store.rememberPath("deepseek_harness", QStringLiteral("/home/me/.npm/_npx/1/node_modules/.bin/dsh"));
    // The pair holds the manual path first and the remembered one second; setting one kind leaves
    // the other alone.
    EXPECT_EQ(store.pathsFor("codex"),
              std::make_pair(std::optional<QString>("/opt/codex/bin/codex"), std::optional<QString>("/usr/local/bin/codex")));
    EXPECT_FALSE(store.manualPath("deepseek_harness"));
    EXPECT_EQ(preferences->getString(HostExecutableStore::kManualKey), R"({"codex":"/opt/codex/bin/codex"})")
        << "the preference keeps JSON text";

    // An unset path and an empty one both clear the entry. Each pass stores "/x" first, so that
    // there is something to clear.
    for (const std::optional<QString>& cleared : {std::optional<QString>(), std::optional<QString>("")}) {
        store.setManualPath("codex", "/x");
        store.setManualPath("codex", cleared);
        EXPECT_FALSE(store.manualPath("codex"));
    }
    EXPECT_EQ(preferences->getString(HostExecutableStore::kManualKey), "{}");

    // The spy is attached after the earlier writes, so its count starts at zero and shows just
    // what the repeated call does.
    QSignalSpy changes(preferences.get(), &Preferences::changed);
    store.rememberPath("codex", QStringLiteral("/usr/local/bin/codex"));
    EXPECT_EQ(changes.size(), 0) << "the same remembered path is not written again";
    store.rememberPath("codex", std::nullopt);
    EXPECT_FALSE(store.rememberedPath("codex"));
    EXPECT_EQ(store.rememberedPath("deepseek_harness"), "/home/me/.npm/_npx/1/node_modules/.bin/dsh");
}

TEST_F(HostExecutableStoreTest, a_corrupt_value_reads_as_empty_and_is_replaced_clean) {
    // Text that is no JSON, JSON that is no object, and an object with one entry of the wrong
    // type. The last must stay last, because the lines after the loop read the "hermes" entry it
    // leaves in the store.
    for (const QString stored : {"not json", "[\"codex\"]", R"({"codex": 5, "hermes": "/bin/hermes"})"}) {
        preferences->setString(HostExecutableStore::kManualKey, stored);
        EXPECT_FALSE(store.manualPath("codex")) << stored.toStdString();
    }
    EXPECT_EQ(store.manualPath("hermes"), "/bin/hermes");
    // Writing drops the unusable "codex" number and keeps the good entry. The expected text has
    // "hermes" before "claudecode", so keys keep the order in which they were added and are not
    // sorted.
    store.setManualPath("claudecode", QStringLiteral("/bin/claude"));
    EXPECT_EQ(preferences->getString(HostExecutableStore::kManualKey),
              R"({"hermes":"/bin/hermes","claudecode":"/bin/claude"})");
}

class NpxCacheTest : public ::testing::Test {
protected:
    /// A cache folder whose package.json declares `packages`, with a harness binary of that age.
    QString addFolder(const QString& name, const QByteArray& packageJson, std::optional<qint64> binaryAgeSeconds) {
        // A name starting with a slash is taken as a full path, which lets a case put a folder
        // outside the cache root.
        const QString folder = name.startsWith(u'/') ? name : root() + u'/' + name;
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/node_modules/.bin")));
        QFile package(folder + QStringLiteral("/package.json"));
        EXPECT_TRUE(package.open(QIODevice::WriteOnly));
        package.write(packageJson);
        // Without an age no binary is made, and the folder is returned instead of a binary's path.
        if (!binaryAgeSeconds) return folder;
        QFile binary(folder + QStringLiteral("/node_modules/.bin/dsh"));
        EXPECT_TRUE(binary.open(QIODevice::WriteOnly));
        // The age is set through the modification time, so the cases need no waiting. The binary
        // stays empty, as the scan goes by its place and time.
        EXPECT_TRUE(binary.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-*binaryAgeSeconds),
                                       QFileDevice::FileModificationTime));
        return binary.fileName();
    }
    QString root() const { return dir.filePath(QStringLiteral(".npm/_npx")); }

    QTemporaryDir dir;
};

TEST_F(NpxCacheTest, the_newest_binary_of_a_folder_declaring_the_harness_wins) {
    const QByteArray declares = R"({"_npx": {"packages": ["@deepseek-ai/dsh"]}})";
    const QByteArray versioned = R"({"_npx": {"packages": ["left-pad", "@deepseek-ai/dsh@1.4.0"]}})";
    addFolder("a1", declares, 3600);
    const QString newer = addFolder("b2", versioned, 60);
    addFolder("c3", R"({"_npx": {"packages": ["@deepseek-ai/dsh-tools@2.0.0"]}})", 1);
    addFolder("d4", R"({"_npx": {"packages": "@deepseek-ai/dsh"}})", 1);
    addFolder("e5", "not json", 1);
    addFolder("f6", declares, std::nullopt);
    // A link into another folder is not followed, however new its binary.
    addFolder(dir.filePath("elsewhere"), declares, 0);
    ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), root() + QStringLiteral("/g7")));
    EXPECT_EQ(npxCachedBinary(root()), newer);
    EXPECT_FALSE(npxCachedBinary(dir.filePath("missing")));
}

TEST(NpxCacheRoot, follows_home) {
    QProcessEnvironment env;
    // An unset HOME and an empty one both give no root; joining an empty HOME would otherwise
    // point at "/.npm/_npx".
    EXPECT_FALSE(npxCacheRoot(env));
    env.insert("HOME", "");
    EXPECT_FALSE(npxCacheRoot(env));
    env.insert("HOME", "/home/me");
    EXPECT_EQ(npxCacheRoot(env), "/home/me/.npm/_npx");
}

}  // namespace
}  // namespace ostrel
