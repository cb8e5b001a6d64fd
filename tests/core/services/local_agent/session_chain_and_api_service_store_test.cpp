// The session chain store and the model services store: reading rules, owner-only rewrites in
// order, the key kept in the secure store, and a hand edit taking effect at the next operation.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/services/local_agent/api_service_config.h"
#include "app/core/services/local_agent/session_chain_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::test {
namespace {

// An unopenable file reads as empty bytes, the same as an empty file, so a check that some text is
// absent says nothing about whether the file exists.
QByteArray readStoreText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Edits the file behind the store's back, the way a person would. It must return void because
// ASSERT_TRUE leaves the function with a bare return, and that return ends this helper only, not
// the calling test.
void writeStoreText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky, so a
// comparison with 0600 also fails when one of those is set. A missing file gives -1, which matches
// no mode.
int storeFileMode(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// --- session chains ---------------------------------------------------------------------------

TEST(SessionChainStoreTest, decoding_keeps_only_non_empty_string_pairs) {
    // In a1 only k1 and k4 survive: the empty key, the empty value and the number are dropped, and
    // 4 is not turned into text. a2 loses both of its pairs and so disappears as an agent, and
    // version 7 does not stop the reading.
    const SessionChains chains = SessionChainStore::decode(R"({"version": 7, "chains": {
        "a1": {"k1": "v1", "": "x", "k2": "", "k3": 4, "k4": "v4"},
        "a2": {"k": "", "n": null},
        "a3": "not a table",
        "": {"k": "v"}}})");
    ASSERT_EQ(chains.size(), 1);
    EXPECT_EQ(chains[0].agentId, "a1");
    EXPECT_EQ(chains[0].entries, (QList<std::pair<QString, QString>>{{"k1", "v1"}, {"k4", "v4"}}));
    // Empty text, a wrong type at the top or under "chains", and broken JSON all decode to no
    // chains instead of raising an error.
    for (const char* text : {"", "  ", "[1]", "{\"chains\": []}", "{nope"})
        EXPECT_TRUE(SessionChainStore::decode(text).isEmpty()) << text;
}

TEST(SessionChainStoreTest, purges_rewrite_in_order_and_a_missing_agent_writes_nothing) {
    TempRoots roots;
    const QString path = roots.path() + "/support/local_agent_sessions.json";
    {
        SessionChainStore store(path);
        runTask(store.purge("nobody"));
        EXPECT_FALSE(QFile::exists(path)) << "nothing to purge creates no file";
    }

    // The rewrite is built from the decoded chains, not from the old text. That is why version 7
    // comes back as 1 and a4, whose only value is empty, vanishes although no purge names it.
    writeStoreText(path, R"({"version": 7, "chains": {"a1": {"k": "v"}, "a2": {"k": "v"}, "a3": {"k": "v"},
        "a4": {"only": ""}}})");
    SessionChainStore store(path);
    auto both = [](SessionChainStore& s) -> QCoro::Task<void> {
        // Both purges are created before either is awaited, and a QCoro task starts running at
        // once. If the second worked from a copy read before the first had written, its write
        // would bring a1 back.
        auto one = s.purge("a1");
        auto two = s.purge("a2");
        co_await std::move(one);
        co_await std::move(two);
    };
    runTask(both(store));
    const Json written = Json::parse(readStoreText(path).toStdString());
    EXPECT_EQ(written, Json::parse(R"({"version": 1, "chains": {"a3": {"k": "v"}}})"));
    // The helper that wrote this file asked for no mode, so the owner-only mode has to come from
    // the store's rewrite.
    EXPECT_EQ(storeFileMode(path), 0600);
}

// --- model services ---------------------------------------------------------------------------

TEST(ApiServiceConfigTest, reading_rules_and_derived_values) {
    // The stored text is pasted into the JSON as it stands, so quotes inside a case make it a
    // string. "2000" in quotes is still read as 2000, while zero, a negative number, null and a
    // word fall back to 500000.
    struct CapCase {
        const char* stored;
        qint64 cap;
    };
    for (const CapCase& c : {CapCase{"0", 500000}, CapCase{"-3", 500000}, CapCase{"\"lots\"", 500000},
                             CapCase{"\"2000\"", 2000}, CapCase{"1234", 1234}, CapCase{"null", 500000}}) {
        const Json json = Json::parse(std::string(R"({"daily_token_cap": )") + c.stored + "}");
        EXPECT_EQ(ApiServiceConfig::fromJson(json).dailyTokenCap, c.cap) << c.stored;
    }
    // Surrounding blanks are trimmed and the number 7 becomes the model name "7". Flags are
    // stricter: the string "true" does not give b vision, and the string "no" leaves
    // supports_tools at true.
    const ApiServiceConfig config = ApiServiceConfig::fromJson(Json::parse(R"({
        "base_url": " http://127.0.0.1:11434/v1 ", "default_model": " m ", "known_models": ["a", 7],
        "vision_by_model": {"a": true, "b": "true"}, "supports_tools": "no"})"));
    EXPECT_EQ(config.baseUrl, "http://127.0.0.1:11434/v1");
    EXPECT_TRUE(config.isConfigured()) << "a local endpoint needs no key";
    EXPECT_EQ(config.knownModels, (QStringList{"a", "7"}));
    EXPECT_TRUE(config.visionFor("a"));
    EXPECT_FALSE(config.visionFor("b"));
    EXPECT_FALSE(config.visionFor("c"));
    EXPECT_TRUE(config.supportsTools) << "only a stored boolean counts";
    EXPECT_FALSE(config.toJson().contains("known_efforts"));
    EXPECT_FALSE(config.toJson().contains("api_key"));

    // The last four characters are shown only when the key is longer than that. "abcd" has exactly
    // four, so its tail would be the whole key and dots are shown instead. A key of blanks counts
    // as no key.
    for (const auto& [key, tail] : {std::pair<QString, QString>{"sk-abcdef1234", "1234"}, {"abc", "••••"},
                                    {"abcd", "••••"}, {"", ""}, {"  ", ""}}) {
        ApiServiceConfig withKey;
        withKey.apiKey = key;
        EXPECT_EQ(withKey.keyTail(), tail) << key.toStdString();
    }
}

// Members are initialised in the order they are declared, and that order matters: preferences
// needs roots and scheduler, and path needs roots.
class ApiServiceStoreTest : public ::testing::Test {
protected:
    // Each call opens a separate store over the same secrets.json, so a key found through a second
    // one was really written to disk and not just held in memory. The file backend is chosen
    // explicitly.
    std::shared_ptr<SecureStore> openSecrets() {
        SecureStore::Options options;
        options.backend = SecretBackendKind::file;
        options.filePath = roots.path() + "/secrets.json";
        auto store = std::make_shared<SecureStore>(preferences, scheduler, options);
        runTask(store->open());
        return store;
    }
    static ApiServiceConfig serviceWithKey(const QString& key) {
        ApiServiceConfig config;
        config.baseUrl = "http://127.0.0.1:9/v1";
        config.defaultModel = "m";
        config.apiKey = key;
        return config;
    }

    TempRoots roots;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> preferences =
        std::make_shared<Preferences>(roots.path() + "/preferences.json", *scheduler);
    // Noon is local time, so the date is 2026-05-10 in whatever zone the test runs. Twelve hours
    // of room on each side also mean that a clock change cannot push a 24-hour step onto the wrong
    // day.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toMSecsSinceEpoch());
    QString path = roots.path() + "/support/api_services.json";
};

TEST_F(ApiServiceStoreTest, the_key_lives_only_in_the_secure_store) {
    {
        ApiServiceStore store(openSecrets(), clock, path);
        runTask(store.write("openai_compatible", serviceWithKey("sk-secret-1")));
        runTask(store.write("ollama", serviceWithKey("")));
    }
    EXPECT_FALSE(readStoreText(path).contains("sk-secret"));
    EXPECT_FALSE(readStoreText(path).contains("api_key"));
    // This also proves that the file is there, since a missing one gives -1, while the two checks
    // above would pass on empty bytes.
    EXPECT_EQ(storeFileMode(path), 0600);

    // Both stores are new, so the service has to be put together again from the two files on disk.
    ApiServiceStore restarted(openSecrets(), clock, path);
    EXPECT_EQ(runTask(restarted.read("openai_compatible"))->apiKey, "sk-secret-1");
    EXPECT_EQ(runTask(restarted.readAll()).size(), 2);
    runTask(restarted.remove("openai_compatible"));
    EXPECT_EQ(runTask(restarted.read("openai_compatible")), std::nullopt);
    // Removing a service must take its key along; a newly opened secure store shows that the key
    // is gone from the file too.
    EXPECT_EQ(runTask(openSecrets()->read(ApiServiceStore::apiKeyKey("openai_compatible"))), std::nullopt);
}

TEST_F(ApiServiceStoreTest, a_hand_edit_takes_effect_at_the_next_operation_and_a_stored_key_moves_out) {
    ApiServiceStore store(openSecrets(), clock, path);
    // The write and the read give the store a loaded state before the edit. Answering from that
    // state later would return the empty display name and fail the test.
    runTask(store.write("deepseek", serviceWithKey("")));
    EXPECT_EQ(runTask(store.read("deepseek"))->displayName, "");

    writeStoreText(path, R"({"version": 1, "services": {"deepseek": {"base_url": "http://127.0.0.1:9/v1",
        "display_name": "Edited", "default_model": "m", "api_key": "sk-by-hand"}}, "usage": {}})");
    const auto edited = runTask(store.read("deepseek"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->displayName, "Edited");
    EXPECT_EQ(edited->apiKey, "sk-by-hand");

    // Recording usage does not touch the service itself, yet it rewrites the whole file, and that
    // is enough to move the key.
    runTask(store.recordUsage("deepseek", 10));
    EXPECT_FALSE(readStoreText(path).contains("sk-by-hand")) << "the next write moves the key out of the file";
    EXPECT_EQ(runTask(openSecrets()->read(ApiServiceStore::apiKeyKey("deepseek"))), "sk-by-hand");
}

TEST_F(ApiServiceStoreTest, usage_is_per_local_day) {
    ApiServiceStore store(openSecrets(), clock, path);
    runTask(store.recordUsage("deepseek", 100));
    runTask(store.recordUsage("deepseek", 50));
    // The fields are date, turns and tokens: two calls make 2 turns, and 100 + 50 make 150 tokens.
    EXPECT_EQ(runTask(store.usage("deepseek")), (ApiUsageDay{"2026-05-10", 2, 150}));

    clock->advanceMs(24 * 3600 * 1000);
    EXPECT_EQ(runTask(store.usage("deepseek")), (ApiUsageDay{"2026-05-11", 0, 0})) << "yesterday's day is not today's";
    runTask(store.recordUsage("deepseek", 7));
    const Json written = Json::parse(readStoreText(path).toStdString());
    // One day is kept for each service, so the first usage of the new day replaces the 150 tokens
    // of the day before.
    EXPECT_EQ(written["usage"], Json::parse(R"({"deepseek": {"date": "2026-05-11", "turns": 1, "tokens": 7}})"));
}

TEST_F(ApiServiceStoreTest, nothing_that_does_not_load_is_lost) {
    // An array in place of a service and a string in place of a usage record cannot be decoded.
    // Readers skip them, which leaves one service, but a rewrite has to carry them over unchanged.
    writeStoreText(path, R"({"version": 1, "services": {"odd": [1, 2], "ok": {"base_url": "u"}},
        "usage": {"odd": "x"}})");
    ApiServiceStore store(openSecrets(), clock, path);
    EXPECT_EQ(runTask(store.readAll()).size(), 1);
    runTask(store.write("new", serviceWithKey("")));
    Json written = Json::parse(readStoreText(path).toStdString());
    EXPECT_EQ(written["services"]["odd"], Json::parse("[1, 2]"));
    EXPECT_EQ(written["usage"]["odd"], "x");

    // A top level that is not an object is set aside before the next write.
    writeStoreText(path, "[\"not\", \"an object\"]");
    EXPECT_TRUE(runTask(store.readAll()).isEmpty());
    runTask(store.write("new", serviceWithKey("")));
    const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"api_services.json.undecodable-*"});
    ASSERT_EQ(aside.size(), 1);
    // The set-aside copy holds the old bytes exactly, so whatever the owner had typed can still be
    // recovered.
    EXPECT_EQ(readStoreText(QFileInfo(path).absolutePath() + "/" + aside[0]), "[\"not\", \"an object\"]");
    written = Json::parse(readStoreText(path).toStdString());
    EXPECT_TRUE(written["services"].contains("new"));
}

}  // namespace
}  // namespace ostrel::test
