// Agent accounts past their pairing, on the stand-in service: deletion, connect-code status and
// forced renewal, plug-in reports and update offers, Glimlet apps, agents from shared images on
// the service's clock, the platform agents' settings form, the connector catalogue and usage
// events.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// Sent with the calls made from the agent's side. Pairing has no bearer token yet: there the
// connect code is the only link to the owner.
const ServiceFixture::Headers kAgentDevice{{"X-Device-Id", "ostrel-desktop-local-agents"}};

// The one image the service offers in these tests. The preview test compares its answer with these
// texts word for word, so a change here has to be made there too.
service::AgentImageSetting helperImage() {
    return {.shareCode = QStringLiteral("SHARE1"),
            .name = QStringLiteral("Helper"),
            .summary = QStringLiteral("Helps with chores"),
            .description = QStringLiteral("# Helper"),
            .avatarUrl = QStringLiteral("https://img.example/h.png")};
}

// Every test starts with two people: an owner, in whose name agents are made, and a stranger,
// whose requests show that agents, codes and instances are hidden from everyone else.
class AgentAccountsService : public ::testing::Test {
protected:
    explicit AgentAccountsService(std::function<void(service::ServiceSettings&)> configure = {})
        : fixture(ServiceFixture::Options{[configure](service::ServiceSettings& settings) {
              settings.devAgentImages = {helperImage()};
              // The two delays follow each other: an instance runs after 10 seconds and pairs 20
              // seconds after that, 30 in all. Tests step through these on the fake scheduler.
              settings.agentImageRunDelay = 10s;
              settings.agentImagePairDelay = 20s;
              // Runs last so that a derived fixture can override the defaults above. The check is
              // needed because calling an empty std::function throws.
              if (configure) configure(settings);
          }}) {
        owner = service::createDevUser(fixture.service(), QStringLiteral("Olive")).userId;
        ownerAuth = ServiceFixture::bearer(fixture.accessToken(owner));
        const QString stranger = service::createDevUser(fixture.service(), QStringLiteral("Sam")).userId;
        strangerAuth = ServiceFixture::bearer(fixture.accessToken(stranger));
    }

    // Asks for a code as the owner. The optional body is how a test passes "force".
    QString newCode(const Json& body = Json::object()) {
        return fixture.post("/v1/agents/connect-codes", body, ownerAuth).data()["code"].get<QString>();
    }

    // Plays the agent's side of the pairing and returns the activation data: the agent, its
    // conversation and its tokens. `extra` is merged over the default body, so it can add plug-in
    // reports or replace the platform.
    Json connect(const QString& code, const Json& extra = Json::object()) {
        Json body{{"code", code}, {"platform", "linux"}};
        body.update(extra);
        return fixture.post("/v1/agents/connect", body, kAgentDevice).data();
    }

    // Requests made as the agent itself need both the access token from its activation and the
    // device header it paired with.
    ServiceFixture::Headers agentAuth(const Json& activation) {
        ServiceFixture::Headers headers = ServiceFixture::bearer(activation["access_token"].get<QString>());
        headers.append(kAgentDevice);
        return headers;
    }

    ServiceFixture fixture;
    QString owner;
    ServiceFixture::Headers ownerAuth;
    ServiceFixture::Headers strangerAuth;
};

TEST_F(AgentAccountsService, a_deleted_agent_leaves_friend_lists_and_its_tokens_stop_working) {
    const Json activation = connect(newCode());
    const QString agentId = activation["agent"]["id"].get<QString>();
    const QString chatId = activation["conversation"]["id"].get<QString>();
    // Shows that the token works before the deletion, so the 401 further down can only come from
    // the deletion.
    ASSERT_EQ(fixture.get("/v1/friendships", agentAuth(activation)).code(), 0);

    // A stranger gets the same 404 as for an agent that does not exist, and the attempt must leave
    // the agent in place for the owner's own request next.
    EXPECT_EQ(fixture.request("DELETE", "/v1/agents/" + agentId, {}, strangerAuth).code(), 404) << "not the owner";
    const HttpResult deleted = fixture.request("DELETE", "/v1/agents/" + agentId, {}, ownerAuth);
    ASSERT_EQ(deleted.code(), 0) << deleted.body.toStdString();

    EXPECT_EQ(fixture.get("/v1/friendships", ownerAuth).data()["friends"].size(), 0u);
    EXPECT_EQ(fixture.get("/v1/agents", ownerAuth).data()["agents"].size(), 0u);
    EXPECT_EQ(fixture.get("/v1/agents/" + agentId, ownerAuth).code(), 404);
    EXPECT_EQ(fixture.request("DELETE", "/v1/agents/" + agentId, {}, ownerAuth).code(), 404) << "already gone";
    // The HTTP status is checked here, not the code in the body: the request is turned away as
    // unauthenticated.
    EXPECT_EQ(fixture.get("/v1/friendships", agentAuth(activation)).status, 401) << "its access token is refused";
    // Refusing the access token alone would not be enough, since an agent that could still refresh
    // would simply obtain another.
    EXPECT_NE(fixture.post("/v1/auth/refresh", Json{{"refresh_token", activation["refresh_token"]}}, kAgentDevice).code(), 0);
    EXPECT_EQ(fixture.get("/v1/conversations", ownerAuth).data()["conversations"].size(), 0u) << "the chat leaves the list";
    // The store is asked directly, because the conversation list, checked just above, no longer
    // shows the chat.
    EXPECT_FALSE(fixture.service()
                     .store()
                     .query(QStringLiteral("SELECT 1 FROM conversations WHERE id = ?"), {chatId})
                     .isEmpty())
        << "but its history stays";
}

TEST_F(AgentAccountsService, connect_code_status_follows_the_code_and_force_spends_the_old_ones) {
    const QString first = newCode();
    // Asks the service afresh on every call, so the same code can be followed from one state to
    // the next.
    const auto status = [&](const QString& code, const ServiceFixture::Headers& auth) {
        return fixture.get("/v1/agents/connect-codes/" + code, auth);
    };
    EXPECT_EQ(status(first, ownerAuth).data()["status"], "pending");
    // Another user's code and a code that was never issued get the same answer, so the route does
    // not reveal which codes exist.
    EXPECT_EQ(status(first, strangerAuth).code(), 404) << "another user's code";
    EXPECT_EQ(status("NOSUCHCODE", ownerAuth).code(), 404);

    // Without "force" an earlier code stays usable; with it, the earlier one is spent even though
    // its time has not run out.
    const QString second = newCode(Json{{"force", true}});
    EXPECT_EQ(status(first, ownerAuth).data()["status"], "expired") << "a forced renewal spends the shown code";
    // The status shown to the owner and the pairing itself have to agree: a code reported as
    // expired must also be refused when an agent presents it.
    EXPECT_EQ(fixture.post("/v1/agents/connect", Json{{"code", first}}, kAgentDevice).code(), 10041);

    // All four version fields are optional reports from the agent's side; each comes back
    // unchanged on the agent below.
    const Json activation = connect(second, Json{{"plugin_version", "1.0.0"},
                                                 {"plugin_runtime_name", "rt"},
                                                 {"plugin_runtime_version", "2.1"},
                                                 {"agent_version", "0.9"}});
    const Json paired = status(second, ownerAuth).data();
    EXPECT_EQ(paired["status"], "paired");
    // Once paired, the status names the same agent and conversation that the agent's side was
    // given, so the owner's side can go on from the code alone.
    EXPECT_EQ(paired["agent_id"], activation["agent"]["id"]);
    EXPECT_EQ(paired["conversation_id"], activation["conversation"]["id"]);
    const Json agent = activation["agent"];
    EXPECT_EQ(agent["plugin_version"], "1.0.0");
    EXPECT_EQ(agent["plugin_runtime_name"], "rt");
    EXPECT_EQ(agent["plugin_runtime_version"], "2.1");
    EXPECT_EQ(agent["agent_version"], "0.9");
    // The moment itself is not fixed by the test, only that a report was recorded as text.
    EXPECT_TRUE(agent["plugin_last_report_at"].is_string());
    // Agents paired by code are "self"; the ones made from an image are "platform", as the image
    // test checks.
    EXPECT_EQ(agent["source"], "self");

    const QString late = newCode();
    // Only the fake clock moves. Eleven minutes are enough to outlast an unused code, with no real
    // waiting.
    fixture.fakeScheduler().advance(11min);
    EXPECT_EQ(status(late, ownerAuth).data()["status"], "expired");
}

TEST_F(AgentAccountsService, plugin_offers_and_glimlet_apps_come_from_what_the_agent_reported) {
    // The leading "v" is deliberate: the comparison has to see past it, while the offer still
    // repeats the version exactly as reported.
    const Json reporting = connect(newCode(), Json{{"plugin_version", "v1.1.9"}});
    // Reports no plug-in at all, so there is nothing to compare and the offer must be null, not an
    // update from an unknown version.
    const Json silent = connect(newCode());
    const auto offer = [&](const Json& activation) {
        return fixture.get("/v1/agents/" + activation["agent"]["id"].get<QString>() + "/plugin-update", ownerAuth)
            .data()["plugin_update"];
    };
    // Compared part by part, 1.2.0 against 1.1.9 is decided at the second number, 2 over 1; the
    // larger last part of the old version does not count.
    const Json update = offer(reporting);
    EXPECT_EQ(update["available"], true) << "1.2.0 is newer than v1.1.9";
    EXPECT_EQ(update["current_version"], "v1.1.9");
    EXPECT_EQ(update["latest_version"], "1.2.0");
    EXPECT_FALSE(update["prompt"].get<QString>().isEmpty());
    EXPECT_TRUE(offer(silent).is_null()) << "no plug-in reported";

    // The agent registers the app under "me", so its token decides which agent the app belongs to.
    // The owner then reads it back by the agent's id.
    ASSERT_EQ(fixture.post("/v1/agents/me/apps", Json{{"name", "Board"}, {"app_id", "board"}, {"url", "https://a/b"}},
                           agentAuth(reporting))
                  .code(),
              0);
    const Json apps =
        fixture.get("/v1/agents/" + reporting["agent"]["id"].get<QString>() + "/glimlet", ownerAuth).data()["glimlet"];
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0]["name"], "Board");
    EXPECT_EQ(apps[0]["url"], "https://a/b");
    EXPECT_EQ(fixture.get("/v1/agents/" + reporting["agent"]["id"].get<QString>() + "/glimlet", strangerAuth).code(),
              404);
}

TEST_F(AgentAccountsService, an_image_instance_runs_then_pairs_on_the_service_clock) {
    // An unknown share code is refused with 10031 before any instance exists, so the single agent
    // counted at the end comes from the next request.
    EXPECT_EQ(fixture.post("/v1/agents/images", Json{{"share_code", "NOPE"}}, ownerAuth).code(), 10031);
    const HttpResult created =
        fixture.post("/v1/agents/images", Json{{"share_code", "SHARE1"}, {"time_zone", "Asia/Tokyo"}}, ownerAuth);
    const QString name = created.data()["name"].get<QString>();
    ASSERT_FALSE(name.isEmpty()) << created.body.toStdString();
    // Both lambdas query the service on each use, since the state is expected to change between
    // calls as the clock advances.
    const auto instance = [&] { return fixture.get("/v1/agents/images/" + name, ownerAuth).data(); };
    const auto pairing = [&] { return fixture.get("/v1/agents/images/" + name + "/pairing", ownerAuth).data(); };

    EXPECT_EQ(instance()["current_state"], "starting");
    EXPECT_EQ(fixture.get("/v1/agents/images/" + name, strangerAuth).code(), 404);
    fixture.fakeScheduler().advance(10s);
    EXPECT_EQ(instance()["current_state"], "running");
    // Running and paired are separate steps: at 10 seconds the instance runs, but its agent does
    // not exist for the owner yet.
    EXPECT_EQ(pairing()["paired"], false);
    // Brings the clock to 30 seconds, the run delay plus the pair delay.
    fixture.fakeScheduler().advance(20s);
    const Json paired = pairing();
    ASSERT_EQ(paired["paired"], true);
    // Asking a second time must return the agent already made. The count of one agent below
    // confirms that reading the pairing does not create another.
    EXPECT_EQ(pairing()["agent_id"], paired["agent_id"]) << "pairs once";

    const Json agents = fixture.get("/v1/agents", ownerAuth).data()["agents"];
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0]["id"], paired["agent_id"]);
    EXPECT_EQ(agents[0]["source"], "platform");
    // The create request carried no display name, which is why the image's own name is expected
    // here.
    EXPECT_EQ(agents[0]["nickname"], "Helper") << "the image's name stands in for an empty display name";
    const Json chats = fixture.get("/v1/conversations", ownerAuth).data()["conversations"];
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]["id"], paired["conversation_id"]);
    EXPECT_EQ(fixture.get("/v1/friendships", ownerAuth).data()["friends"].size(), 1u);
}

TEST_F(AgentAccountsService, a_scanned_image_share_address_resolves_to_the_images_preview) {
    // Resolves as the owner whatever text a scan produced; the answer says whether it is an action
    // or just text.
    const auto resolve = [&](const QString& content) {
        return fixture.post("/v1/qr/resolve", Json{{"content", content}}, ownerAuth).data();
    };
    // The whole answer is compared, so an extra or missing field fails. Some fields are renamed on
    // the way: the image's avatarUrl becomes "avatar" and its name "image_name".
    EXPECT_EQ(resolve("https://site.example/ostrel/share?code=SHARE1"),
              (Json{{"type", "action"},
                    {"action", "open_agent_image_create"},
                    {"payload",
                     {{"code", "SHARE1"},
                      {"avatar", "https://img.example/h.png"},
                      {"image_name", "Helper"},
                      {"description", "# Helper"},
                      {"summary", "Helps with chores"}}}}));
    // Three near misses: a code no image has, an address without a code, and the right code under
    // another scheme. None is an error; each comes back as plain text with the scanned content
    // untouched.
    for (const QString unknown : {QStringLiteral("https://site.example/ostrel/share?code=NOPE"),
                                  QStringLiteral("https://site.example/ostrel/share"),
                                  QStringLiteral("ftp://site.example/ostrel/share?code=SHARE1")})
        EXPECT_EQ(resolve(unknown), (Json{{"type", "text"}, {"raw", unknown}})) << unknown.toStdString();
}

TEST_F(AgentAccountsService, only_platform_agents_hold_a_settings_form_and_changes_stick) {
    const QString name =
        fixture.post("/v1/agents/images", Json{{"share_code", "SHARE1"}}, ownerAuth).data()["name"].get<QString>();
    // Passes the 10 second run delay and the 20 second pair delay in one step, so the pairing is
    // complete when it is read next.
    fixture.fakeScheduler().advance(30s);
    const QString platformId =
        fixture.get("/v1/agents/images/" + name + "/pairing", ownerAuth).data()["agent_id"].get<QString>();
    const QString selfId = connect(newCode())["agent"]["id"].get<QString>();

    // An agent paired by code still gets a successful answer, only with null in place of a form.
    EXPECT_TRUE(fixture.get("/v1/agents/" + selfId + "/config", ownerAuth).data()["config"].is_null());
    const Json form = fixture.get("/v1/agents/" + platformId + "/config", ownerAuth).data()["config"];
    ASSERT_TRUE(form.is_object());
    // The starting value, which must differ from the one written below for the later check to mean
    // anything.
    EXPECT_EQ(form["sections"][0]["items"][0]["value"], "brief");

    // Changes one item, addressed by its key in the path.
    const HttpResult changed =
        fixture.post("/v1/agents/" + platformId + "/config/reply_style", Json{{"value", "detailed"}}, ownerAuth);
    ASSERT_EQ(changed.code(), 0) << changed.body.toStdString();
    // Read back with a new request, so it shows what the service kept, not what it echoed in the
    // answer to the change.
    EXPECT_EQ(fixture.get("/v1/agents/" + platformId + "/config", ownerAuth).data()["config"]["sections"][0]["items"][0]
                  ["value"],
              "detailed");
    // An unknown key on a platform agent and a known key on an agent without a form are both bad
    // requests. A stranger gets 404 instead, so ownership shows before anything about the form
    // does.
    EXPECT_EQ(fixture.post("/v1/agents/" + platformId + "/config/nothing", Json{{"value", 1}}, ownerAuth).status, 400);
    EXPECT_EQ(fixture.post("/v1/agents/" + selfId + "/config/reply_style", Json{{"value", "x"}}, ownerAuth).status, 400);
    EXPECT_EQ(fixture.post("/v1/agents/" + platformId + "/config/reply_style", Json{{"value", "x"}}, strangerAuth)
                  .code(),
              404);
}

TEST_F(AgentAccountsService, connector_catalogue_defaults_and_usage_events_are_recorded) {
    // No catalogue file is set in this fixture, so the service answers with its built-in entries.
    const Json builtin = fixture.get("/v1/agents/connectors", ownerAuth).data()["connectors"];
    ASSERT_EQ(builtin.size(), 2u);
    EXPECT_EQ(builtin[0]["id"], "openclaw-official");
    // Summaries are objects keyed by language, and both languages have to be present.
    EXPECT_TRUE(builtin[0]["summary"].contains("en"));
    EXPECT_TRUE(builtin[0]["summary"].contains("zh"));

    ASSERT_EQ(fixture
                  .post("/v1/client-events",
                        Json{{"event", "connect_code_copied"}, {"properties", {{"code", "K"}, {"source", "code"}}}},
                        ownerAuth)
                  .code(),
              0);
    // The rows are read from the store directly. The user id must be the owner's although the
    // event body names nobody: it comes from the token.
    const auto rows = fixture.service().store().query(QStringLiteral("SELECT user_id, event, properties FROM client_events"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("user_id")).toString(), owner);
    EXPECT_EQ(rows[0].value(QStringLiteral("event")).toString(), "connect_code_copied");
    // Looks for one property inside the stored JSON text, so the order of the properties does not
    // matter, but the compact spelling without blanks does.
    EXPECT_TRUE(rows[0].value(QStringLiteral("properties")).toString().contains(QLatin1String("\"source\":\"code\"")));
}

TEST_F(AgentAccountsService, a_field_of_the_wrong_type_is_refused_with_nothing_done) {
    // Issued before the refused requests, so it is the code that a wrongly accepted "force" would
    // retire.
    const QString first = newCode();
    struct Case {
        const char* path;
        Json body;
        // A text that the refusal's message must contain: the name of the wrong field or, when the
        // body itself is not an object, what was expected instead.
        const char* field;
    };
    // The values are near misses: "yes" and 1 could be read as true, and an array is valid JSON,
    // but none of them may be converted silently.
    const QList<Case> cases = {
        {"/v1/client-events", Json{{"event", "connect_code_copied"}, {"properties", "x"}}, "properties"},
        {"/v1/client-events", Json{{"event", "connect_code_copied"}, {"properties", Json::array({1})}}, "properties"},
        {"/v1/agents/connect-codes", Json{{"force", "yes"}}, "force"},
        {"/v1/agents/connect-codes", Json{{"force", 1}}, "force"},
        {"/v1/agents/connect-codes", Json::array({true}), "JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const HttpResult refused = fixture.post(QString::fromLatin1(c.path), c.body, ownerAuth);
        // The refusal has to show both in the HTTP status and in the code inside the body.
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(refused.code(), 400);
        EXPECT_TRUE(refused.msg().contains(QLatin1String(c.field))) << refused.msg().toStdString();
    }
    EXPECT_TRUE(fixture.service().store().query(QStringLiteral("SELECT 1 FROM client_events")).isEmpty());
    // A forced renewal would have turned this status to "expired", as the connect-code test shows.
    EXPECT_EQ(fixture.get("/v1/agents/connect-codes/" + first, ownerAuth).data()["status"], "pending")
        << "no refused renewal retired the code shown before";

    // What the routes take still works: no body, null, and the right types.
    EXPECT_EQ(fixture.request("POST", QStringLiteral("/v1/agents/connect-codes"), QByteArray(), ownerAuth).code(), 0);
    // An explicit null counts as the field not being given, unlike a value of the wrong type.
    EXPECT_EQ(fixture.post("/v1/agents/connect-codes", Json{{"force", nullptr}}, ownerAuth).code(), 0);
    EXPECT_EQ(fixture.post("/v1/client-events", Json{{"event", "opened"}, {"properties", nullptr}}, ownerAuth).code(), 0);
}

TEST(AgentAccountsServiceSettings, the_catalogue_file_and_an_unavailable_image_service_are_settings) {
    // Declared before the fixture, so the directory and the file in it exist for as long as the
    // service does.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("connectors.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"connectors": [{"id": "one"}]})");
    // Closing writes out the buffered text; the fixture, created next, is given this path.
    file.close();
    ServiceFixture fixture(ServiceFixture::Options{[&path](service::ServiceSettings& settings) {
        settings.agentConnectorsFile = path;
        settings.devAgentImages = {helperImage()};
        settings.agentImagesUnavailable = true;
    }});
    const QString owner = service::createDevUser(fixture.service(), QStringLiteral("Olive")).userId;
    const auto auth = ServiceFixture::bearer(fixture.accessToken(owner));
    // The file replaces the built-in catalogue: its single entry is the whole answer, with nothing
    // merged in.
    EXPECT_EQ(fixture.get("/v1/agents/connectors", auth).data()["connectors"], Json::array({Json{{"id", "one"}}}));
    // The share code is a valid one here, so 10030 can only mean that the image service is
    // unavailable; an unknown code is answered with 10031.
    EXPECT_EQ(fixture.post("/v1/agents/images", Json{{"share_code", "SHARE1"}}, auth).code(), 10030);
}

}  // namespace
}  // namespace ostrel::test
