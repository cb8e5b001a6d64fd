// The owner's agent repository over the REST client, against canned answers: what each call sends
// and how agent records are read.
#include "app/core/models/format_exception.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/canned_http_server.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class RestAgentRepositoryTest : public ::testing::Test {
protected:
    RestAgentRepositoryTest()
        : server([this](const CannedRequest&) { return std::optional<CannedReply>(CannedReply{200, {}, dumpJson(reply)}); }),
          repository(env.makeClient(server.origin())) {}

    void answer(const Json& data) { reply = Json{{"code", 0}, {"msg", "ok"}, {"data", data}}; }

    RestTestEnv env;
    Json reply = Json{{"code", 0}};
    CannedHttpServer server;
    RestAgentRepository repository;
};

TEST_F(RestAgentRepositoryTest, writes_send_only_what_they_change) {
    answer(Json{{"code", "K7Q2"}, {"expires_at", "2026-01-01T00:10:00Z"}});
    EXPECT_EQ((*env.run(repository.createConnectCode()))["code"], "K7Q2");
    env.run(repository.createConnectCode(true));
    env.run(repository.updateAgentBehavior("agt/1", "Be brief."));
    env.run(repository.decidePermissionRequest("agt_1", "prq/1", "allow_always"));
    const auto& requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].target, "/v1/agents/connect-codes");
    EXPECT_EQ(requests[0].body, "") << "no body unless forced";
    EXPECT_EQ(requests[1].body, R"({"force":true})");
    EXPECT_EQ(requests[2].method, "PATCH");
    EXPECT_EQ(requests[2].target, "/v1/agents/agt%2F1");
    EXPECT_EQ(requests[2].body, R"({"behavior":"Be brief."})");
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].target, "/v1/agents/agt_1/permission-requests/prq%2F1/decision");
    EXPECT_EQ(requests[3].body, R"({"decision":"allow_always"})");

    answer("not an object");
    EXPECT_THROW(env.run(repository.createConnectCode()), FormatException);
}

TEST_F(RestAgentRepositoryTest, reads_tolerate_what_the_service_may_leave_out) {
    answer(Json{{"list", {Json{{"id", "agt_1"}}, "junk", Json{{"agent_id", "agt_2"}}}}});
    const QList<AgentInfo> agents = env.run(repository.fetchAgents());
    ASSERT_EQ(agents.size(), 2);
    EXPECT_EQ(agents[1].id, "agt_2");
    answer(Json{{"agents", nullptr}});
    EXPECT_THROW(env.run(repository.fetchAgents()), FormatException) << "neither list";

    reply = Json{{"code", 0}};
    EXPECT_EQ(env.run(repository.getAgent("agt_1")).id, "") << "no data reads as no agent";
    EXPECT_EQ(env.run(repository.getPluginUpdate("agt_1")), std::nullopt);
    EXPECT_TRUE(env.run(repository.getAgentGlimlet("agt_1")).isEmpty());

    answer(Json{{"glimlet", {Json{{"url", "https://g/1"}, {"name", "One"}}, "bare", Json{{"url", ""}}, Json{{"name", "no url"}}}}});
    const QList<GlimletApp> apps = env.run(repository.getAgentGlimlet("agt_1"));
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ((*apps[0].raw)["name"], "One");
    answer(Json{{"plugin_update", {{"available", true}}}});
    EXPECT_TRUE(env.run(repository.getPluginUpdate("agt_1")));
    EXPECT_EQ(server.requests().last().target, "/v1/agents/agt_1/plugin-update");
}

TEST(AgentInfoRecord, reads_ids_names_and_defaults) {
    struct Case {
        Json json;
        QString id;
        QString nickname;
        QString source;
    };
    const QList<Case> cases = {
        {Json{{"agent_id", "agt_9"}}, "agt_9", "", "self"},
        {Json{{"id", 12}, {"agent_id", "agt_9"}}, "12", "", "self"},
        {Json{{"id", nullptr}, {"agent_id", "agt_9"}}, "agt_9", "", "self"},
        {Json{{"nickname", ""}, {"name", "Named"}}, "", "", "self"},
        {Json{{"nickname", nullptr}, {"name", " Named\u200b "}, {"source", "platform"}}, "", "Named", "platform"},
        {Json{{"source", nullptr}}, "", "", "self"},
    };
    for (const Case& c : cases) {
        const AgentInfo agent = AgentInfo::fromJson(c.json);
        EXPECT_EQ(agent.id, c.id) << c.json.dump();
        EXPECT_EQ(agent.nickname, c.nickname) << c.json.dump();
        EXPECT_EQ(agent.source, c.source) << c.json.dump();
        EXPECT_EQ(agent.isPlatformManaged(), c.source == "platform");
    }
    EXPECT_THROW(AgentInfo::fromJson(Json{{"behavior", 3}}), FormatException);
    EXPECT_EQ(AgentInfo::fromJson(Json{{"plugin_last_report_at", 1700000000}}).pluginLastReportAt, std::nullopt);
    EXPECT_EQ(AgentInfo::fromJson(Json{{"plugin_last_report_at", "2026-01-02T03:04:05Z"}}).pluginLastReportAt,
              QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate));
}

TEST(AgentInfoRecord, plugin_version_display) {
    struct Case {
        Json json;
        std::optional<QString> display;
    };
    const QList<Case> cases = {
        {Json{{"plugin_version", "1.4.0"}, {"plugin_runtime_name", "rt"}, {"plugin_runtime_version", "2.1"}}, "1.4.0 (rt 2.1)"},
        {Json{{"plugin_version", "1.4.0"}, {"plugin_runtime_name", ""}}, "1.4.0"},
        {Json{{"plugin_version", "1.4.0"}, {"plugin_runtime_version", "2.1"}}, "1.4.0 (2.1)"},
        {Json{{"plugin_version", ""}, {"plugin_runtime_name", "rt"}}, std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(AgentInfo::fromJson(c.json).pluginVersionDisplay(), c.display) << c.json.dump();
}

}  // namespace
}  // namespace ostrel::test
