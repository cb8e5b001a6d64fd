// Connector catalogue entries as the service lists them, the built-in fallback, and the
// catalogue's endpoint and cache.
#include "app/core/network/api_exception.h"
#include "app/features/agent/data/agent_connector.h"
#include "app/features/agent/data/connector_repository.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/canned_http_server.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Connector entries are checked from both ends: as JSON passed through AgentConnector::parseList,
// and as the raw list that ConnectorRepository fetches and caches. connectorEntry gives a valid
// entry, which tests then spoil one field at a time, so a dropped entry points at that field. The
// repository tests use a canned server whose answer is changed between calls.
Json connectorEntry(const char* id) {
    return Json{{"id", id},
                {"owner", "someone"},
                {"repo", "plugin"},
                {"official", true},
                {"agent_icon_url", "https://img.example/i.png"},
                {"install_command", "install {code} now; code {code}"},
                {"agent_name", {{"en", "Runner"}, {"zh", "跑者"}}},
                {"summary", {{"en", "Runs"}, {"zh", "跑"}}},
                {"features", {{"en", {"fast", " ", 3}}}}};
}

// Seven elements go in and two come out. The plain string, the command without a code slot, the
// blank id, the summary that is no language map and the repeated id are dropped without harming
// their neighbours.
TEST(AgentConnectorEntries, invalid_entries_are_dropped_one_by_one) {
    Json noCode = connectorEntry("no-code");
    noCode["install_command"] = "install now";
    Json blankId = connectorEntry("x");
    blankId["id"] = "   ";
    Json plainIcon = connectorEntry("plain-icon");
    plainIcon["agent_icon_url"] = "http://img.example/i.png";
    Json noSummary = connectorEntry("no-summary");
    noSummary["summary"] = "Runs";
    Json duplicate = connectorEntry("first");
    // A different repo makes it visible which of the two entries with id "first" was kept.
    duplicate["repo"] = "second-repo";
    const Json list = Json::array({connectorEntry("first"), "junk", noCode, blankId, plainIcon, noSummary, duplicate});

    const QList<AgentConnector> connectors = AgentConnector::parseList(list, QStringLiteral("zh"));
    ASSERT_EQ(connectors.size(), 2);
    EXPECT_EQ(connectors[0].id, "first");
    EXPECT_EQ(connectors[0].repo, "plugin") << "a repeated id keeps its first entry";
    // The Chinese name is taken because "zh" was passed to parseList.
    EXPECT_EQ(connectors[0].agentName, "跑者");
    // The features exist in "en" alone, so "zh" falls back to them; the blank string and the
    // number 3 are left out.
    EXPECT_EQ(connectors[0].features, QStringList({"fast"}));
    EXPECT_EQ(connectors[0].agentIconUrl, "https://img.example/i.png");
    EXPECT_EQ(connectors[1].id, "plain-icon");
    // An unsuitable icon costs the entry its icon, not its place in the list.
    EXPECT_EQ(connectors[1].agentIconUrl, "") << "only https icons";

    // The command holds {code} twice and both places are filled, with six dashes standing in while
    // there is no code.
    EXPECT_EQ(connectors[0].commandWithCode(std::nullopt), "install ------ now; code ------");
    EXPECT_EQ(connectors[0].commandWithCode(QStringLiteral("K7Q2")), "install K7Q2 now; code K7Q2");
    EXPECT_EQ(connectors[0].repoLabel(), "someone/plugin");
    EXPECT_TRUE(connectors[0].repoUrl().endsWith(QStringLiteral("/someone/plugin")));
}

TEST(AgentConnectorEntries, builtin_entries_and_the_diy_instruction_carry_the_code_slot) {
    const QList<AgentConnector> builtin = builtinConnectors(activeAppLocalizations());
    ASSERT_EQ(builtin.size(), 2);
    EXPECT_EQ(builtin[0].id, "openclaw-official");
    EXPECT_EQ(builtin[1].id, "hermes-official");
    for (const AgentConnector& connector : builtin) {
        EXPECT_TRUE(connector.installCommand.contains(QStringLiteral("{code}")));
        EXPECT_TRUE(connector.official);
        EXPECT_FALSE(connector.summary.isEmpty());
    }
    EXPECT_TRUE(protocolDiyCommandWithCode(QStringLiteral("K7Q2")).endsWith(QStringLiteral("The connect code is K7Q2.")));
    EXPECT_TRUE(protocolDiyCommandWithCode(std::nullopt).contains(QStringLiteral("------")));
    // The instruction's address slot must be filled even when no code is given.
    EXPECT_FALSE(protocolDiyCommandWithCode(std::nullopt).contains(QStringLiteral("{url}")));
}

TEST(ConnectorRepositoryTest, malformed_answers_fail_and_the_cache_keeps_the_raw_list) {
    RestTestEnv env;
    Json reply;
    // The handler reads reply by reference at each request, so assigning reply changes the next
    // answer. It is declared before the server so that it outlives it.
    CannedHttpServer server([&reply](const CannedRequest&) {
        return std::optional<CannedReply>(CannedReply{200, {}, dumpJson(reply)});
    });
    ConnectorRepository repository(env.makeClient(server.origin()), env.preferences);

    reply = Json{{"code", 0}, {"data", {{"connectors", {connectorEntry("a")}}}}};
    const JsonValue raw = env.run(repository.fetchRaw());
    EXPECT_EQ(server.requests().last().target, "/v1/agents/connectors");
    // Both answers carry code 0, so the failure comes from their shape: a list that is a string,
    // then no data at all.
    for (const Json& malformed : {Json{{"code", 0}, {"data", {{"connectors", "no list"}}}}, Json{{"code", 0}}}) {
        reply = malformed;
        try {
            env.run(repository.fetchRaw());
            ADD_FAILURE() << "a malformed answer must fail: " << malformed.dump();
        } catch (const ApiException& failure) {
            // The client's own -1 marks a malformed answer, as the service reported success.
            EXPECT_EQ(failure.code(), -1);
        }
    }

    // Fetching does not fill the cache; storing is a separate call to writeCache.
    EXPECT_EQ(env.run(repository.readCached()), std::nullopt);
    repository.writeCache(raw);
    EXPECT_EQ(env.run(repository.readCached()), raw);
    // Valid JSON that is not a list counts as no cache, not as an error.
    env.preferences->setString(ConnectorRepository::cacheKey, QStringLiteral("{\"not\": \"a list\"}"));
    EXPECT_EQ(env.run(repository.readCached()), std::nullopt);
}

}  // namespace
}  // namespace ostrel::test
