// The secure store where no keyring answers: the owner-only file, the recorded choice, and a
// recorded keyring that has gone missing.
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

// Gives the permission bits of a file or folder. The mask removes the file type, so results
// compare directly with values such as 0600, and a failed stat gives -1, which equals no real
// mode.
int fileMode(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

/// No session bus: the keyring probe fails at once, as on a machine without a desktop keyring.
class NoSessionBus {
public:
    // Both variables are saved before they are removed. qgetenv gives an empty array for a
    // variable that is not set, which the destructor takes as nothing to restore.
    NoSessionBus() : m_saved(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_display(qgetenv("DISPLAY")) {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DISPLAY");
    }
    // The environment belongs to the whole process, so the values must come back before later
    // tests run.
    ~NoSessionBus() {
        if (!m_saved.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        if (!m_display.isEmpty()) qputenv("DISPLAY", m_display);
    }

private:
    QByteArray m_saved;
    QByteArray m_display;
};

class SecureStoreFile : public ::testing::Test {
protected:
    // Each call acts as a new run of the application: a fresh SecureStore with empty memory over
    // the same preferences and secret file. Passing nullopt leaves the choice of backend to the
    // store and its recorded preference.
    std::shared_ptr<SecureStore> open(std::optional<SecretBackendKind> backend) {
        SecureStore::Options options;
        options.backend = backend;
        options.filePath = secretsPath;
        options.keyringService = QStringLiteral("ostrel-test-file");
        auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
        // Waits until opening has finished, so tests can read status and backendKind at once.
        runTask(store->open());
        return store;
    }

    // The order of these members matters: the preferences and the secrets path are initialised
    // from roots, and the preferences also from the scheduler, so both must be declared first.
    TempRoots roots;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    // The data folder is not created here; the store has to make it, with its own permissions.
    QString secretsPath = roots.path() + "/data/secrets.json";
};

TEST_F(SecureStoreFile, file_store_is_owner_only_and_keeps_secrets_across_runs) {
    {
        // The inner scope ends the first store before the file is inspected and opened again.
        auto store = open(SecretBackendKind::file);
        EXPECT_EQ(store->status(), SecureStore::Status::ready);
        EXPECT_EQ(store->backendKind(), SecretBackendKind::file);
        runTask(store->write("access_token", "a1"));
        runTask(store->write("refresh_token", "r1"));
        runTask(store->remove("refresh_token"));
        EXPECT_EQ(store->cached("access_token"), "a1");
        EXPECT_EQ(store->cached("refresh_token"), std::nullopt);
    }
    EXPECT_EQ(fileMode(secretsPath), 0600);
    EXPECT_EQ(fileMode(QFileInfo(secretsPath).absolutePath()), 0700);
    EXPECT_EQ(preferences->getString(SecureStore::backendPrefsKey), "file");
    // The secret must not leak into the preferences, which hold only the choice of backend. The
    // file may not have been written yet, hence the check that it exists.
    EXPECT_FALSE(QFile(preferences->filePath()).exists() && QFile(preferences->filePath()).readAll().contains("a1"));

    auto again = open(SecretBackendKind::file);
    EXPECT_EQ(again->cached("access_token"), std::nullopt) << "memory holds only what this run read";
    EXPECT_EQ(runTask(again->read("access_token")), "a1");
    EXPECT_EQ(again->cached("access_token"), "a1");
    // The removal reached the file too, not just the memory of the first run.
    EXPECT_EQ(runTask(again->read("refresh_token")), std::nullopt);
}

TEST_F(SecureStoreFile, without_a_keyring_the_file_store_is_chosen_and_recorded) {
    // Must stand before open(), because the keyring is probed while the store opens.
    NoSessionBus noBus;
    auto store = open(std::nullopt);
    EXPECT_EQ(store->status(), SecureStore::Status::ready);
    EXPECT_EQ(store->backendKind(), SecretBackendKind::file);
    EXPECT_EQ(preferences->getString(SecureStore::backendPrefsKey), "file");
    runTask(store->write("k", "v"));
    EXPECT_TRUE(QFile::exists(secretsPath));
}

TEST_F(SecureStoreFile, a_recorded_keyring_that_is_missing_is_reported_and_nothing_is_written_elsewhere) {
    NoSessionBus noBus;
    // With this record and no backend passed, the store must stick to the keyring although the
    // probe fails.
    preferences->setString(SecureStore::backendPrefsKey, "keyring");
    auto store = open(std::nullopt);
    EXPECT_EQ(store->status(), SecureStore::Status::keyringMissing);
    EXPECT_EQ(store->backendKind(), SecretBackendKind::keyring);
    EXPECT_EQ(preferences->getString(SecureStore::backendPrefsKey), "keyring") << "the record stays";

    // Reading from a missing keyring answers "no value", while writing throws, so a caller that
    // needs to tell "signed out" from "keyring gone" has to look at status().
    EXPECT_EQ(runTask(store->read("access_token")), std::nullopt);
    EXPECT_THROW(runTask(store->write("access_token", "a")), SecureStoreException);
    EXPECT_EQ(store->cached("access_token"), std::nullopt) << "a refused write leaves nothing behind";
    EXPECT_FALSE(QFile::exists(secretsPath)) << "no silent switch to the file store";
}

TEST_F(SecureStoreFile, a_failed_write_restores_what_memory_held) {
    auto store = open(SecretBackendKind::file);
    runTask(store->write("k", "old"));
    // The folder of the secret file becomes a regular file: every later write fails.
    QFile::remove(secretsPath);
    const QString folder = QFileInfo(secretsPath).absolutePath();
    // The earlier write created this folder; it has to go completely before a file can take its
    // name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    // A file in the folder's place blocks writing for any user, whereas removed permissions would
    // not stop root.
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    EXPECT_THROW(runTask(store->write("k", "new")), SecureStoreException);
    // The cache goes back to "old" even though its copy on disk is gone, so memory never shows a
    // value whose write failed.
    EXPECT_EQ(store->cached("k"), "old");
    EXPECT_THROW(runTask(store->remove("k")), SecureStoreException);
    EXPECT_EQ(store->cached("k"), "old");
}

TEST_F(SecureStoreFile, an_unreadable_secret_file_is_reported_not_replaced) {
    // The broken file must exist before the store first opens, so the test makes the folder
    // itself.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(secretsPath).absolutePath()));
    QFile file(secretsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{not json");
    file.close();

    auto store = open(SecretBackendKind::file);
    EXPECT_EQ(store->status(), SecureStore::Status::unavailable);
    // Writing is refused because it would replace contents the store could not read, and with them
    // any secrets they held.
    EXPECT_THROW(runTask(store->write("k", "v")), SecureStoreException);
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), "{not json");
}

}  // namespace
}  // namespace ostrel::test
