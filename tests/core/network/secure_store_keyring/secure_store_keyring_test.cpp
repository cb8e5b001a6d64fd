// The secure store on the Secret Service (a private, unlocked keyring inside dbus-run-session).
#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "app/core/utils/secure_random.h"
#include "tests/support/temp_roots.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Runs SecureStore against a live keyring, with one store following another over the same
// preferences, secrets path and service name, so the later one shows what the earlier one left
// behind. Each store is opened through the fixture, which waits for the asynchronous open to
// finish before the test touches it. The recorded backend in the preferences and the presence of
// the secrets file tell which backend took the values.
class SecureStoreKeyring : public ::testing::Test {
protected:
    // Without an argument the store picks its backend itself; passing one forces it, which is how
    // a test gets a file store although a keyring answers.
    std::shared_ptr<SecureStore> open(std::optional<SecretBackendKind> backend = std::nullopt) {
        SecureStore::Options options;
        options.backend = backend;
        options.filePath = secretsPath;
        options.keyringService = service;
        auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(store->open());
        return store;
    }

    // Members are built in the order they are declared: the paths below need this root, and the
    // preferences need the scheduler.
    TempRoots roots;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    QString secretsPath = roots.path() + "/secrets.json";
    /// A service name of its own per test, so tests never see each other's items.
    QString service = QStringLiteral("ostrel-test-") + QString::fromLatin1(secureRandomBytes(6).toHex());
};

TEST_F(SecureStoreKeyring, an_answering_keyring_is_chosen_recorded_and_keeps_secrets) {
    {
        // The inner scope drops this store before the second one opens, so the later reads cannot
        // come from its memory.
        auto store = open();
        ASSERT_EQ(store->status(), SecureStore::Status::ready);
        EXPECT_EQ(store->backendKind(), SecretBackendKind::keyring);
        runTask(store->write("access_token", "a1"));
        runTask(store->write("vask.e2ee.identity", "key material"));
        runTask(store->write("access_token", "a2"));
        runTask(store->remove("vask.e2ee.identity"));
    }
    EXPECT_EQ(preferences->getString(SecureStore::backendPrefsKey), "keyring");
    EXPECT_FALSE(QFile::exists(secretsPath)) << "nothing is written to the file store";

    auto again = open();
    // The second write to the same name replaced "a1".
    EXPECT_EQ(runTask(again->read("access_token")), "a2");
    EXPECT_EQ(runTask(again->read("vask.e2ee.identity")), std::nullopt);
    // Removing what is not there is no failure.
    EXPECT_NO_THROW(runTask(again->remove("never.written")));
}

TEST_F(SecureStoreKeyring, a_file_store_moves_into_a_keyring_that_appeared) {
    {
        auto fileStore = open(SecretBackendKind::file);
        runTask(fileStore->write("access_token", "from-file"));
        runTask(fileStore->write("refresh_token", "r-file"));
    }
    ASSERT_TRUE(QFile::exists(secretsPath));
    ASSERT_EQ(preferences->getString(SecureStore::backendPrefsKey), "file");

    // The recorded choice "file" does not bind: an open without a forced backend moves both
    // secrets over and records the keyring instead.
    auto store = open();
    EXPECT_EQ(store->backendKind(), SecretBackendKind::keyring);
    EXPECT_EQ(preferences->getString(SecureStore::backendPrefsKey), "keyring");
    EXPECT_FALSE(QFile::exists(secretsPath)) << "the moved secrets leave no clear copy behind";
    EXPECT_EQ(runTask(store->read("access_token")), "from-file");
    EXPECT_EQ(runTask(store->read("refresh_token")), "r-file");
}

}  // namespace
}  // namespace ostrel::test
