// The bindings store: the records' reading rules, owner-only atomic files, tokens kept in the
// secure store, and nothing lost to an entry or a file that does not load.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

int bindingsFileMode(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

QByteArray readBindingsFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBindingsFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

LocalAgentBinding bindingFor(const QString& agentId, const QString& access = {}, const QString& refresh = {}) {
    LocalAgentBinding binding;
    binding.agentId = agentId;
    binding.userId = QStringLiteral("user-") + agentId;
    binding.hostId = QStringLiteral("codex");
    binding.accessToken = access;
    binding.refreshToken = refresh;
    return binding;
}

class LocalAgentStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<SecureStore> openSecrets(std::optional<SecretBackendKind> backend = SecretBackendKind::file) {
        SecureStore::Options options;
        options.backend = backend;
        options.filePath = roots.path() + "/secrets.json";
        auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(store->open());
        return store;
    }

    TempRoots roots;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    QString path = roots.path() + "/support/new/local_agents.json";
};

TEST(LocalAgentBindingTest, reading_rules_and_copy_with) {
    const auto decoded = LocalAgentBinding::fromJson(Json::parse(R"({
        "agent_id": "a", "user_id": "u", "model": "  ", "effort": " high ", "timeout_seconds": "600",
        "heartbeat_minutes": 0, "host_profile": "", "workspace_root": ""})"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->model, std::nullopt) << "a blank model reads as none";
    EXPECT_EQ(decoded->effort, "high");
    EXPECT_EQ(decoded->timeoutSeconds, 600);
    EXPECT_EQ(decoded->heartbeatMinutes, std::nullopt);
    EXPECT_EQ(decoded->hostProfile, std::nullopt);
    const Json written = decoded->toJson();
    for (const char* absent : {"model", "workspace_root", "host_profile", "heartbeat_minutes", "access_token"})
        EXPECT_FALSE(written.contains(absent)) << absent;
    EXPECT_EQ(written["timeout_seconds"], 600);

    struct Case {
        const char* json;
        bool loads;
    };
    for (const Case& c : {Case{R"({"agent_id": "a"})", false}, Case{R"({"agent_id": "", "user_id": "u"})", false},
                          Case{R"({"agent_id": "a", "user_id": "u", "nickname": 5})", false},
                          Case{R"({"agent_id": "a", "user_id": "u", "workdir": ["x"]})", false},
                          Case{R"({"agent_id": "a", "user_id": "u", "model": null, "timeout_seconds": -5})", true}})
        EXPECT_EQ(LocalAgentBinding::fromJson(Json::parse(c.json)).has_value(), c.loads) << c.json;

    LocalAgentBinding binding = *decoded;
    binding.model = "old";
    EXPECT_EQ(binding.copyWith({.model = "new", .clearModel = true}).model, std::nullopt) << "the switch wins";
    const LocalAgentBinding changed = binding.copyWith({.nickname = "n", .timeoutSeconds = 30, .clearEffort = true});
    EXPECT_EQ(changed.nickname, "n");
    EXPECT_EQ(changed.timeoutSeconds, 30);
    EXPECT_EQ(changed.effort, std::nullopt);
    EXPECT_EQ(changed.model, "old");

    for (const auto& [path, nickname] : {std::pair<QString, QString>{"/home/me/project/", "project"},
                                         {"C:\\work\\repo", "repo"}, {"bare", "bare"}, {"///", "///"}})
        EXPECT_EQ(LocalAgentBinding::defaultNicknameFor(path), nickname) << path.toStdString();
}

TEST_F(LocalAgentStoreTest, tokens_live_in_the_secure_store_and_come_back_after_a_restart) {
    {
        LocalAgentStore store(openSecrets(), path);
        runTask(store.save({bindingFor("a1", "access-1", "refresh-1"), bindingFor("a2", "access-2", "")}));
    }
    const QByteArray file = readBindingsFile(path);
    EXPECT_FALSE(file.contains("access-1"));
    EXPECT_FALSE(file.contains("refresh-1"));
    EXPECT_FALSE(file.contains("_token"));
    EXPECT_EQ(bindingsFileMode(path), 0600);
    EXPECT_EQ(bindingsFileMode(QFileInfo(path).absolutePath()), 0700);

    LocalAgentStore restarted(openSecrets(), path);
    const QList<LocalAgentBinding> loaded = runTask(restarted.load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], bindingFor("a1", "access-1", "refresh-1"));
    EXPECT_EQ(loaded[1], bindingFor("a2", "access-2", ""));

    // Dropping a binding drops its tokens; deleting all leaves nothing.
    runTask(restarted.save({loaded[1]}));
    auto secrets = openSecrets();
    EXPECT_EQ(runTask(secrets->read(LocalAgentStore::accessTokenKey("a1"))), std::nullopt);
    runTask(restarted.deleteAll());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(runTask(restarted.load()).isEmpty());
    EXPECT_EQ(runTask(openSecrets()->read(LocalAgentStore::accessTokenKey("a2"))), std::nullopt);
}

TEST_F(LocalAgentStoreTest, a_pair_renewed_meanwhile_is_not_replaced_by_the_stale_copy) {
    auto secrets = openSecrets();
    LocalAgentStore store(secrets, path);
    runTask(store.save({bindingFor("a1", "old-access", "old-refresh")}));
    QList<LocalAgentBinding> held = runTask(store.load());
    // Another holder of the account renews the pair.
    runTask(secrets->write(LocalAgentStore::accessTokenKey("a1"), "new-access"));
    runTask(secrets->write(LocalAgentStore::refreshTokenKey("a1"), "new-refresh"));

    held[0].nickname = "renamed";
    runTask(store.save(held));
    EXPECT_EQ(runTask(secrets->read(LocalAgentStore::accessTokenKey("a1"))), "new-access");
    EXPECT_EQ(runTask(secrets->read(LocalAgentStore::refreshTokenKey("a1"))), "new-refresh");
    EXPECT_EQ(runTask(store.load())[0].nickname, "renamed");
}

TEST_F(LocalAgentStoreTest, a_hand_written_file_with_tokens_is_migrated_at_the_next_save) {
    writeBindingsFile(path, R"({"version": 1, "bindings": [
        {"agent_id": "a1", "user_id": "u1", "access_token": "legacy-access", "refresh_token": "legacy-refresh"}]})");
    LocalAgentStore store(openSecrets(), path);
    const QList<LocalAgentBinding> loaded = runTask(store.load());
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].accessToken, "legacy-access");
    runTask(store.save(loaded));

    EXPECT_FALSE(readBindingsFile(path).contains("legacy"));
    auto secrets = openSecrets();
    EXPECT_EQ(runTask(secrets->read(LocalAgentStore::accessTokenKey("a1"))), "legacy-access");
    EXPECT_EQ(runTask(secrets->read(LocalAgentStore::refreshTokenKey("a1"))), "legacy-refresh");
}

TEST_F(LocalAgentStoreTest, an_entry_that_does_not_load_is_skipped_and_written_back_as_it_was) {
    writeBindingsFile(path, R"({"version": 1, "bindings": [
        {"agent_id": "a1", "user_id": "u1"},
        {"agent_id": "a2", "user_id": "u2", "nickname": 42, "custom": [1, 2]},
        {"agent_id": "a3", "user_id": "u3"}]})");
    LocalAgentStore store(openSecrets(), path);
    QList<LocalAgentBinding> loaded = runTask(store.load());
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0].agentId, "a1");
    EXPECT_EQ(loaded[1].agentId, "a3");

    loaded.removeLast();
    runTask(store.save(loaded));
    const Json written = Json::parse(readBindingsFile(path).toStdString());
    ASSERT_EQ(written["bindings"].size(), 2);
    EXPECT_EQ(written["bindings"][0]["agent_id"], "a1");
    EXPECT_EQ(written["bindings"][1],
              Json::parse(R"({"agent_id": "a2", "user_id": "u2", "nickname": 42, "custom": [1, 2]})"));
}

TEST_F(LocalAgentStoreTest, a_file_that_does_not_decode_is_set_aside_before_a_save_and_never_overwritten) {
    const QByteArray garbage = "{\"version\": 1, \"bindings\": [ {\"agent_id\": ";
    writeBindingsFile(path, garbage);
    LocalAgentStore store(openSecrets(), path);
    EXPECT_TRUE(runTask(store.load()).isEmpty());
    EXPECT_EQ(readBindingsFile(path), garbage) << "reading changes nothing";

    runTask(store.save({bindingFor("a1")}));
    const QStringList aside = QDir(QFileInfo(path).absolutePath())
                                  .entryList({"local_agents.json.undecodable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(readBindingsFile(QFileInfo(path).absolutePath() + "/" + aside[0]), garbage);
    EXPECT_EQ(LocalAgentStore::decode(readBindingsFile(path)).size(), 1);

    // A missing or empty file is simply empty, and is not set aside.
    writeBindingsFile(path, "  \n");
    runTask(store.save({}));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList({"local_agents.json.undecodable-*"}).size(), 1);
}

TEST_F(LocalAgentStoreTest, saves_of_two_stores_are_written_in_the_order_they_were_issued) {
    auto secrets = openSecrets();
    LocalAgentStore first(secrets, path);
    LocalAgentStore second(secrets, path);
    auto both = [](LocalAgentStore& a, LocalAgentStore& b) -> QCoro::Task<void> {
        auto one = a.save({bindingFor("a1", "t1"), bindingFor("a2", "t2")});
        auto two = b.save({bindingFor("b1", "t3")});
        co_await std::move(one);
        co_await std::move(two);
    };
    runTask(both(first, second));
    const QList<LocalAgentBinding> loaded = LocalAgentStore::decode(readBindingsFile(path));
    ASSERT_EQ(loaded.size(), 1);
    EXPECT_EQ(loaded[0].agentId, "b1");
}

TEST_F(LocalAgentStoreTest, a_missing_keyring_fails_the_save_clearly_and_leaves_the_file_alone) {
    {
        LocalAgentStore store(openSecrets(), path);
        runTask(store.save({bindingFor("a1", "access-1")}));
    }
    const QByteArray before = readBindingsFile(path);

    // A recorded keyring that does not answer (no session bus).
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DISPLAY");
    preferences->setString(SecureStore::backendPrefsKey, "keyring");
    auto missing = openSecrets(std::nullopt);
    if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    if (!display.isEmpty()) qputenv("DISPLAY", display);
    ASSERT_EQ(missing->status(), SecureStore::Status::keyringMissing);

    LocalAgentStore store(missing, path);
    try {
        runTask(store.save({bindingFor("a1", "access-2"), bindingFor("a9", "access-9")}));
        FAIL() << "the save went through";
    } catch (const LocalAgentStoreException& e) {
        EXPECT_TRUE(e.message().contains("secure store")) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains("access-2")) << "no secret in the error";
    }
    EXPECT_EQ(readBindingsFile(path), before);
}

}  // namespace
}  // namespace ostrel::test
