// The owner's agent repository over the REST client, against canned answers: what each call sends
// and how agent records are read.
#include "app/core/models/format_exception.h"
#include "app/core/network/api_exception.h"
#include "app/features/agent/data/rest_agent_repository.h"
#include "app/framework/json/json.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A fixture joins the repository to a canned server over HTTP, and tests set the next answer, call
// the repository and look at the recorded request or the parsed result. The server reads status
// and reply from the fixture at each request, so a change applies from the next call on. Members
// are built in declaration order, which matters here: the server needs status and reply, and the
// repository needs the server's address. The tests at the end parse agent records directly,
// without a server.
class RestAgentRepositoryTest : public ::testing::Test {
protected:
    // The handler captures this and reads the members when a request comes, not now, which is what
    // lets a test change the answer midway.
    RestAgentRepositoryTest()
        : server([this](const CannedRequest&) {
              return std::optional<CannedReply>(CannedReply{status, {}, dumpJson(reply)});
          }),
          repository(env.makeClient(server.origin())) {}

    // Wraps data in a successful envelope. Tests that need an error code or no data at all assign
    // reply directly.
    void answer(const Json& data) { reply = Json{{"code", 0}, {"msg", "ok"}, {"data", data}}; }

    RestTestEnv env;
    // The HTTP status, separate from the "code" inside the reply; a service error can arrive with
    // status 200.
    int status = 200;
    // The default reply reports success but has no data, a case the readers must cope with.
    Json reply = Json{{"code", 0}};
    CannedHttpServer server;
    RestAgentRepository repository;
};

// Four calls are made first and their recorded requests compared afterwards by position, so the
// order of calls matters.
TEST_F(RestAgentRepositoryTest, writes_send_only_what_they_change) {
    answer(Json{{"code", "K7Q2"}, {"expires_at", "2026-01-01T00:10:00Z"}});
    EXPECT_EQ((*env.run(repository.createConnectCode()))["code"], "K7Q2");
    env.run(repository.createConnectCode(true));
    // The slash in the id must arrive as %2F; left as it is, it would split the id into two path
    // segments.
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

    // The envelope is still a success, so the error comes from data having the wrong type.
    answer("not an object");
    EXPECT_THROW(env.run(repository.createConnectCode()), FormatException);
}

TEST_F(RestAgentRepositoryTest, reads_tolerate_what_the_service_may_leave_out) {
    // The agents may stand under "list" instead of "agents", and an id may be called agent_id. The
    // string between the two records is skipped, leaving two agents.
    answer(Json{{"list", {Json{{"id", "agt_1"}}, "junk", Json{{"agent_id", "agt_2"}}}}});
    const QList<AgentInfo> agents = env.run(repository.fetchAgents());
    ASSERT_EQ(agents.size(), 2);
    EXPECT_EQ(agents[1].id, "agt_2");
    // Unlike a single bad element, a missing list fails the call, so a broken answer is not
    // mistaken for an owner without agents.
    answer(Json{{"agents", nullptr}});
    EXPECT_THROW(env.run(repository.fetchAgents()), FormatException) << "neither list";

    // Without data, these single-agent reads return an empty value instead of throwing.
    reply = Json{{"code", 0}};
    EXPECT_EQ(env.run(repository.getAgent("agt_1")).id, "") << "no data reads as no agent";
    EXPECT_EQ(env.run(repository.getPluginUpdate("agt_1")), std::nullopt);
    EXPECT_TRUE(env.run(repository.getAgentGlimlet("agt_1")).isEmpty());

    // Of the four elements just the first is an object with a non-empty url; the bare string, the
    // empty url and the missing url are dropped.
    answer(Json{{"glimlet", {Json{{"url", "https://g/1"}, {"name", "One"}}, "bare", Json{{"url", ""}}, Json{{"name", "no url"}}}}});
    const QList<GlimletApp> apps = env.run(repository.getAgentGlimlet("agt_1"));
    ASSERT_EQ(apps.size(), 1);
    // The original object is kept in raw, so fields beyond the url remain readable.
    EXPECT_EQ((*apps[0].raw)["name"], "One");
    answer(Json{{"plugin_update", {{"available", true}}}});
    EXPECT_TRUE(env.run(repository.getPluginUpdate("agt_1")));
    EXPECT_EQ(server.requests().last().target, "/v1/agents/agt_1/plugin-update");
}

TEST_F(RestAgentRepositoryTest, every_operation_sends_its_body_with_each_id_as_one_segment) {
    // The call is stored as a function so that its request is sent when the row is run, not while
    // the table is built.
    struct Case {
        std::function<void()> call;
        QByteArray method;
        QByteArray target;
        QByteArray body;
    };
    // One answer serves all rows, because the table checks what is sent and ignores what is read.
    answer(Json{{"moment.publish", "deny"}});
    // Fields left unset do not appear in the body, so an empty update sends {}. Empty name and
    // time zone are likewise left out when creating from an image. Reserved characters in ids are
    // escaped: agt/../x becomes agt%2F..%2Fx and stays one segment, and AB?C does not start a
    // query.
    const QList<Case> cases = {
        {[&] { env.run(repository.updateAgent("agt_1", {.avatarUrl = QStringLiteral("https://a/p.png")})); }, "PATCH",
         "/v1/agents/agt_1", R"({"avatar_url":"https://a/p.png"})"},
        {[&] { env.run(repository.updateAgent("agt_1", {})); }, "PATCH", "/v1/agents/agt_1", "{}"},
        {[&] {
             // The display name travels as "nickname", though the field here is called name.
             env.run(repository.updateAgent("agt_1", {.name = QStringLiteral("N"), .bio = QStringLiteral("B"),
                                                      .behavior = QStringLiteral("H")}));
         },
         "PATCH", "/v1/agents/agt_1", R"({"nickname":"N","bio":"B","behavior":"H"})"},
        {[&] { env.run(repository.deleteAgent("agt/../x")); }, "DELETE", "/v1/agents/agt%2F..%2Fx", ""},
        {[&] { env.run(repository.pollConnectStatus("AB?C")); }, "GET", "/v1/agents/connect-codes/AB%3FC", ""},
        {[&] { env.run(repository.createAgentFromImage("", "sc#1", "")); }, "POST", "/v1/agents/images",
         R"({"share_code":"sc#1"})"},
        {[&] { env.run(repository.createAgentFromImage("Helper", "sc", "Asia/Tokyo")); }, "POST", "/v1/agents/images",
         R"({"share_code":"sc","display_name":"Helper","time_zone":"Asia/Tokyo"})"},
        {[&] { env.run(repository.pollImageInstanceStatus("inst 1")); }, "GET", "/v1/agents/images/inst%201", ""},
        {[&] { env.run(repository.pollImagePairing("a?b")); }, "GET", "/v1/agents/images/a%3Fb/pairing", ""},
        {[&] { env.run(repository.updateConfigItem("agt_1", "a/b", JsonValue(Json{{"x", 1}}))); }, "POST",
         "/v1/agents/agt_1/config/a%2Fb", R"({"value":{"x":1}})"},
        {[&] { env.run(repository.patchPermissions("agt_1", {{QStringLiteral("moment.publish"), QStringLiteral("deny")}})); },
         "PATCH", "/v1/agents/agt_1/permissions", R"({"moment.publish":"deny"})"},
        {[&] { env.run(repository.patchMomentVisibility("agt_1", {QStringLiteral("owner"), QStringLiteral("agent_friends")})); },
         "PATCH", "/v1/agents/agt_1/permissions", R"({"moment.visibility":["owner","agent_friends"]})"},
        {[&] { env.run(repository.reportCodeCopied("K7Q2", "code")); }, "POST", "/v1/client-events",
         R"({"event":"connect_code_copied","properties":{"code":"K7Q2","source":"code"}})"},
    };
    for (const Case& c : cases) {
        c.call();
        // Each call has run to its end by now, so the last recorded request is the one this row
        // made.
        const CannedRequest& sent = server.requests().last();
        EXPECT_EQ(sent.method, c.method) << c.target.constData();
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.body, c.body) << c.target.constData();
    }
}

// The service may send the form as an object or as a string of JSON; getConfig gives text in both
// cases, so callers handle one shape.
TEST_F(RestAgentRepositoryTest, settings_form_reads_the_same_from_an_object_and_from_its_text) {
    const Json form{{"sections", Json::array({Json{{"title", "T"}}})}};
    answer(Json{{"config", form}});
    const std::optional<QString> fromObject = env.run(repository.getConfig("agt_1"));
    answer(Json{{"config", dumpJsonString(form)}});
    const std::optional<QString> fromText = env.run(repository.getConfig("agt_1"));
    ASSERT_TRUE(fromObject);
    EXPECT_EQ(fromObject, fromText);
    // Comparing parsed values keeps the check free of spacing and key order.
    EXPECT_EQ(parseJson(fromObject->toUtf8()), form);
    // An explicit null and an absent data both mean that there is no form.
    answer(Json{{"config", nullptr}});
    EXPECT_EQ(env.run(repository.getConfig("agt_1")), std::nullopt);
    reply = Json{{"code", 0}};
    EXPECT_EQ(env.run(repository.getConfig("agt_1")), std::nullopt) << "no data reads as no form";
}

TEST_F(RestAgentRepositoryTest, permissions_answers_become_the_record) {
    answer(Json{{"moment.publish", "deny"}, {"moment.visibility", {"agent_friends"}}});
    const AgentPermissions permissions = env.run(repository.getPermissions("agt_1"));
    EXPECT_EQ(permissions.stateOf("moment.publish"), "deny");
    // The answer names agent_friends alone; owner is added in front by the same reading that
    // AgentPermissions::fromMap does.
    EXPECT_EQ(permissions.audience, QStringList({"owner", "agent_friends"}));
    // fromMap by itself takes a non-object as empty, but the repository refuses it, so a broken
    // answer is not shown as default permissions.
    answer("no object");
    EXPECT_THROW(env.run(repository.getPermissions("agt_1")), FormatException);
}

TEST_F(RestAgentRepositoryTest, a_connect_code_stays_out_of_errors_and_failed_usage_events) {
    // Set up before the first call, so messages logged by any of the calls below are included in
    // the final check.
    MessageCapture capture;
    const QString code = QStringLiteral("SECRETC0DE");
    // The HTTP status is still 200 here, so the failure is an ApiException with the service's
    // code. The second poll answers with status 400 and takes the other path, a
    // TransportException.
    reply = Json{{"code", 10040}, {"msg", "unknown code"}};
    try {
        env.run(repository.pollConnectStatus(code));
        FAIL() << "the poll must fail";
    } catch (const ApiException& failure) {
        EXPECT_EQ(failure.code(), 10040);
        EXPECT_FALSE(failure.toString().contains(code)) << failure.toString().toStdString();
    }
    // Qt's description of an HTTP error names the whole address.
    status = 400;
    reply = Json{{"code", 400}, {"msg", "refused"}};
    try {
        env.run(repository.pollConnectStatus(code));
        FAIL() << "the poll must fail";
    } catch (const TransportException& failure) {
        EXPECT_EQ(failure.httpStatus(), 400);
        EXPECT_FALSE(failure.message().contains(code)) << failure.message().toStdString();
    }
    // The server still answers 400. The failure is swallowed, so the log is the place where the
    // code could show up, and the next line looks there.
    EXPECT_NO_THROW(env.run(repository.reportCodeCopied(code, "code"))) << "usage events are best effort";
    EXPECT_FALSE(capture.text().contains(code));
}

// A wrong type is read as if the field were absent, so one odd field does not spoil the record.
TEST(AgentPluginUpdateRecord, reads_fields_of_the_right_type_only) {
    const AgentPluginUpdate full = AgentPluginUpdate::fromJson(
        Json{{"available", true}, {"current_version", "1.0"}, {"latest_version", "1.1"}, {"prompt", "P"}, {"description", "D"}});
    EXPECT_TRUE(full.available);
    EXPECT_EQ(full.currentVersion, "1.0");
    EXPECT_EQ(full.latestVersion, "1.1");
    EXPECT_EQ(full.prompt, "P");
    EXPECT_EQ(full.description, "D");
    // The string "true" does not count as true, and the number 1 is not turned into a version
    // text.
    const AgentPluginUpdate odd =
        AgentPluginUpdate::fromJson(Json{{"available", "true"}, {"current_version", 1}, {"latest_version", nullptr}});
    EXPECT_FALSE(odd.available) << "only the literal true";
    EXPECT_EQ(odd.currentVersion, "");
    EXPECT_EQ(odd.latestVersion, "");
}

// Each row leaves out or spoils a few fields to show the fallback rules for id, nickname and
// source.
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
    // Not every field is lenient: a number as behavior makes the whole record fail.
    EXPECT_THROW(AgentInfo::fromJson(Json{{"behavior", 3}}), FormatException);
    // A numeric time is ignored rather than taken as seconds; the ISO text on the next check is
    // the accepted form.
    EXPECT_EQ(AgentInfo::fromJson(Json{{"plugin_last_report_at", 1700000000}}).pluginLastReportAt, std::nullopt);
    EXPECT_EQ(AgentInfo::fromJson(Json{{"plugin_last_report_at", "2026-01-02T03:04:05Z"}}).pluginLastReportAt,
              QDateTime::fromString("2026-01-02T03:04:05Z", Qt::ISODate));
}

TEST(AgentInfoRecord, plugin_version_display) {
    struct Case {
        Json json;
        std::optional<QString> display;
    };
    // The runtime goes in brackets with whichever of name and version is present, and the brackets
    // vanish when both are missing or empty. Without a plugin version there is nothing to display,
    // even if a runtime name is known.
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
