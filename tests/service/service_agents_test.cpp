// Agent accounts on the stand-in service: connect codes, activation, token rotation with the
// agents' refusal codes, agent records, group settings and apps.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Follows an agent account through the HTTP routes. The owner gets a connect code, an agent client
// spends it, and the data of that reply supplies the ids and tokens for the later calls. The
// header below marks calls as coming from an agent client; connect, refresh and agentAuth all send
// it. It affects the outcome of a refresh: the same unknown token is refused with 400 when the
// header is present and with 10004 when it is absent.
const ServiceFixture::Headers kAgentServiceDevice{{"X-Device-Id", "ostrel-desktop-local-agents"}};

class AgentService : public ::testing::Test {
protected:
    // ownerAuth is issued once per test, so it ages when a test advances the clock. Calls made
    // after the advance need it to be still alive.
    AgentService() {
        owner = service::createDevUser(fixture.service(), QStringLiteral("Olive")).userId;
        ownerAuth = ServiceFixture::bearer(fixture.accessToken(owner));
    }

    // Uses EXPECT because gtest's ASSERT macros return without a value and do not compile in a
    // function that returns one.
    QString newCode() {
        const HttpResult made = fixture.post("/v1/agents/connect-codes", Json::object(), ownerAuth);
        EXPECT_EQ(made.code(), 0) << made.body.toStdString();
        return made.data()["code"].get<QString>();
    }

    // Sends no bearer token: the code alone proves which owner the agent belongs to. The whole
    // result is returned so that tests can check refusals too.
    HttpResult connect(const QString& code) {
        return fixture.post("/v1/agents/connect",
                            Json{{"code", code}, {"platform", "linux"}, {"type", "vaskbot"}, {"plugin_version", "x"}},
                            kAgentServiceDevice);
    }

    // The refresh token travels in the body and no access token is sent. Pass empty headers to act
    // as a person's client.
    HttpResult refresh(const QString& token, const ServiceFixture::Headers& headers = kAgentServiceDevice) {
        return fixture.post("/v1/auth/refresh", Json{{"refresh_token", token}}, headers);
    }

    // Expects the data part of a connect reply, since it reads the access token from there.
    ServiceFixture::Headers agentAuth(const Json& activation) {
        ServiceFixture::Headers headers = ServiceFixture::bearer(activation["access_token"].get<QString>());
        headers.append(kAgentServiceDevice);
        return headers;
    }

    ServiceFixture fixture;
    QString owner;
    ServiceFixture::Headers ownerAuth;
};

// Spending the code sets up everything at once: the account, the conversation with the owner and
// the friendship. The test creates none of them itself.
TEST_F(AgentService, a_connect_code_makes_one_agent_with_its_chat_and_friendship) {
    const QString code = newCode();
    const HttpResult activated = connect(code);
    ASSERT_EQ(activated.code(), 0) << activated.body.toStdString();
    const Json data = activated.data();
    const QString agentId = data["agent"]["id"].get<QString>();
    const QString agentUser = data["agent"]["user_id"].get<QString>();
    EXPECT_TRUE(agentId.startsWith("agt_"));
    EXPECT_EQ(data["agent"]["owner_id"].get<QString>(), owner);
    EXPECT_EQ(data["agent"]["platform"], "linux");
    EXPECT_FALSE(data["access_token"].get<QString>().isEmpty());

    const Json chats = fixture.get("/v1/conversations", ownerAuth).data()["conversations"];
    // Exactly one chat, and it must be the one the activation reply named.
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["id"], data["conversation"]["id"]);
    EXPECT_EQ(chats[0]["peer"]["id"].get<QString>(), agentUser);
    // The friendship is read from both sides: the owner sees the agent's user id, and the agent
    // sees the owner.
    EXPECT_EQ(fixture.get("/v1/friendships", ownerAuth).data()["friends"][0]["id"].get<QString>(), agentUser);
    EXPECT_EQ(fixture.get("/v1/friendships", agentAuth(data)).data()["friends"][0]["id"].get<QString>(), owner);

    // The code is spent; unknown and expired codes are refused alike.
    const HttpResult again = connect(code);
    // A spent code is told apart from an unknown one: 10041 with status 409, against 10040.
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.code(), 10041);
    EXPECT_EQ(connect("NOSUCHCODE").code(), 10040);
    // This code is fresh and never used, so only its age can explain the refusal after 11 minutes.
    const QString late = newCode();
    fixture.fakeScheduler().advance(11min);
    EXPECT_EQ(connect(late).code(), 10040);
    // Three connects failed above (spent, unknown and expired), and none of them left an agent
    // behind.
    EXPECT_EQ(fixture.get("/v1/agents", ownerAuth).data()["agents"].size(), 1u);
    // Agents make no agents.
    EXPECT_EQ(fixture.post("/v1/agents/connect-codes", Json::object(), agentAuth(data)).status, 403);
}

// Follows one refresh token through rotation, then checks how spent, unknown and expired tokens
// are refused.
TEST_F(AgentService, agent_refresh_rotates_both_tokens_and_refuses_with_the_agent_codes) {
    const Json activation = connect(newCode()).data();
    const QString first = activation["refresh_token"].get<QString>();
    // Rotated within the same second: the new pair must still differ from the spent one.
    const HttpResult rotated = refresh(first);
    ASSERT_EQ(rotated.code(), 0);
    EXPECT_NE(rotated.data()["access_token"], activation["access_token"]);
    EXPECT_NE(rotated.data()["refresh_token"].get<QString>(), first);

    struct Case {
        const char* name;
        QString token;
        ServiceFixture::Headers headers;
        qint64 code;
    };
    // The first token was spent by the rotation above, which gives 10003. The other two rows send
    // the same text and differ only in the device header, which turns 400 into 10004.
    const QList<Case> refused = {
        {"already used", first, kAgentServiceDevice, 10003},
        {"never issued, from an agent client", "not-a-token", kAgentServiceDevice, 400},
        {"never issued, from a person's client", "not-a-token", {}, 10004},
    };
    for (const Case& c : refused) EXPECT_EQ(refresh(c.token, c.headers).code(), c.code) << c.name;
    // The clock moves only after the table, so none of those refusals is due to age. After 31 days
    // the unused second token is refused with the code of a never-issued one.
    fixture.fakeScheduler().advance(std::chrono::days(31));
    EXPECT_EQ(refresh(rotated.data()["refresh_token"].get<QString>()).code(), 400) << "expired";
}

// The owner reads and writes the record, the agent only reads it, and a stranger learns nothing
// about it.
TEST_F(AgentService, agent_records_are_for_the_owner_and_the_agent_itself) {
    const Json activation = connect(newCode()).data();
    const QString agentId = activation["agent"]["id"].get<QString>();
    const QString agentUser = activation["agent"]["user_id"].get<QString>();
    const QString stranger = service::createDevUser(fixture.service(), QStringLiteral("Sam")).userId;
    const auto strangerAuth = ServiceFixture::bearer(fixture.accessToken(stranger));

    const HttpResult patched = fixture.request("PATCH", "/v1/agents/" + agentId,
                                               R"({"behavior": "Answer in haiku.", "nickname": "Scout"})", ownerAuth);
    ASSERT_EQ(patched.code(), 0) << patched.body.toStdString();
    EXPECT_EQ(patched.data()["agent"]["nickname"], "Scout");
    // An agent has two ids, one for its record and one for its user. The route accepts either and
    // returns the same record, whose id is the agt_ one.
    for (const QString& id : {agentId, agentUser}) {
        const Json own = fixture.get("/v1/agents/" + id, agentAuth(activation)).data()["agent"];
        EXPECT_EQ(own["behavior"], "Answer in haiku.");
        EXPECT_EQ(own["id"].get<QString>(), agentId);
    }
    // The stranger is told the agent is not found, not that access is forbidden.
    EXPECT_EQ(fixture.get("/v1/agents/" + agentId, strangerAuth).code(), 404);
    EXPECT_EQ(fixture.request("PATCH", "/v1/agents/" + agentId, R"({"behavior": "mine now"})", agentAuth(activation))
                  .code(),
              404)
        << "an agent does not rewrite its own instructions";
    // The list holds the caller's own agents, so a stranger gets an empty list and no error.
    EXPECT_EQ(fixture.get("/v1/agents", strangerAuth).data()["agents"].size(), 0u);

    // The profile of GET /v1/users/{id} is also under "user", for agent clients.
    const Json profile = fixture.get("/v1/users/" + agentUser, ownerAuth).data();
    // The nickname was set through the agent record, yet it shows in the user profile: both routes
    // present the same name.
    EXPECT_EQ(profile["nickname"], "Scout");
    EXPECT_EQ(profile["user"]["nickname"], "Scout");
    // An agent may change its public profile here, although the PATCH on its agent record was
    // refused above.
    const HttpResult renamed =
        fixture.request("PATCH", "/v1/users/me", R"({"nickname": "Scout II", "bio": "Helps."})", agentAuth(activation));
    EXPECT_EQ(renamed.data()["nickname"], "Scout II");
    EXPECT_EQ(fixture.get("/v1/users/" + agentUser, ownerAuth).data()["user"]["bio"], "Helps.");
    // A nickname made of spaces counts as empty.
    EXPECT_EQ(fixture.request("PATCH", "/v1/users/me", R"({"nickname": "  "})", agentAuth(activation)).status, 400);
}

TEST_F(AgentService, an_agent_reads_its_group_settings_and_registers_apps) {
    const Json activation = connect(newCode()).data();
    const QString agentId = activation["agent"]["id"].get<QString>();
    const QString agentUser = activation["agent"]["user_id"].get<QString>();
    // The agent already has its chat with the owner, but only groups have settings here, so the
    // list starts empty.
    EXPECT_EQ(fixture.get("/v1/agents/me/group-settings", agentAuth(activation)).data()["settings"].size(), 0u);

    // Membership uses the agent's user id, while the settings path below uses its agent id. The
    // two are not interchangeable here.
    const QString group = fixture.post("/v1/conversations", Json{{"type", "group"}, {"member_ids", {agentUser}}}, ownerAuth)
                              .data()["conversation"]["id"]
                              .get<QString>();
    ASSERT_EQ(fixture
                  .request("PATCH", "/v1/conversations/" + group + "/agents/" + agentId + "/settings",
                           R"({"muted": true, "reply_mode": "mention", "batch_delay_seconds": 4})", ownerAuth)
                  .code(),
              0);
    // The owner wrote the settings under the group's path, and the agent reads them back as one
    // entry that also names the group.
    EXPECT_EQ(fixture.get("/v1/agents/me/group-settings", agentAuth(activation)).data()["settings"],
              (Json::array({Json{{"conversation_id", group}, {"muted", true}, {"reply_mode", "mention"},
                                 {"batch_delay_seconds", 4}}})));
    // The route describes the calling agent, so a person's valid token gets 403.
    EXPECT_EQ(fixture.get("/v1/agents/me/group-settings", ownerAuth).status, 403);

    const Json app{{"name", "Board"}, {"app_id", "board"}, {"url", "https://apps.example/board"}};
    EXPECT_EQ(fixture.post("/v1/agents/me/apps", app, agentAuth(activation)).data()["app"]["url"],
              "https://apps.example/board");
    // The climbing app_id and the bare url make this registration fail with 400.
    EXPECT_EQ(fixture.post("/v1/agents/me/apps", Json{{"name", "x"}, {"app_id", "../x"}, {"url", "u"}},
                           agentAuth(activation))
                  .status,
              400);
}

}  // namespace
}  // namespace ostrel::test
