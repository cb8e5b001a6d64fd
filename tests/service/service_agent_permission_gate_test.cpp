// The owner's gate over what an agent account does to its standing on the stand-in service: the
// stored states, the actions they allow, refuse or hold, and a held action run by the owner's
// decision. Also the folder the platform program's builds are downloaded from.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "tests/support/service_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Runs the owner's gate end to end over HTTP. A rig holds one service with an owner, that owner's
// agent and an unrelated stranger: the owner's token writes states and decisions, the agent's
// token attempts gated actions, and the stranger's incoming requests show whether an action took
// effect. The gate tests build a fresh rig for each case, so no state or held request carries
// over. The last test uses its own fixtures to check file downloads.
struct GateRig {
    // The owner must exist first, because createDevAgent takes the owner's id.
    GateRig() {
        service::Service& s = fixture.service();
        owner = service::createDevUser(s, QStringLiteral("Olive")).userId;
        stranger = service::createDevUser(s, QStringLiteral("Sam")).userId;
        agent = service::createDevAgent(s, owner, QStringLiteral("Scout"));
    }
    ServiceFixture::Headers ownerAuth() { return ServiceFixture::bearer(fixture.accessToken(owner)); }
    ServiceFixture::Headers agentAuth() { return ServiceFixture::bearer(fixture.accessToken(agent.userId)); }
    // request() takes a raw body, so the JSON is dumped here. The headers come by value, so adding
    // the content type leaves the caller's list alone.
    HttpResult patchPermissions(const Json& changes, ServiceFixture::Headers auth) {
        auth.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        return fixture.request("PATCH", QStringLiteral("/v1/agents/%1/permissions").arg(agent.agentId), dumpJson(changes),
                               auth);
    }
    HttpResult setState(const char* operation, const char* state) { return patchPermissions(Json{{operation, state}}, ownerAuth()); }
    HttpResult addStranger() {
        return fixture.post(QStringLiteral("/v1/friendships"), Json{{"user_id", stranger}, {"greeting", "hi"}}, agentAuth());
    }
    // Counts from the receiving side, so an action that was reported as held but still ran would
    // show up here.
    int pendingRequestsToStranger() {
        const HttpResult listed =
            fixture.get(QStringLiteral("/v1/friendships/requests/incoming"), ServiceFixture::bearer(fixture.accessToken(stranger)));
        return int(listed.data()["requests"].size());
    }

    ServiceFixture fixture;
    QString owner;
    QString stranger;
    service::DevAccount agent;
};

// Code 0 means the request went out, 21003 that it was refused, and 21001 that it waits for the
// owner.
TEST(AgentPermissionGate, the_owners_state_allows_refuses_or_holds_an_agents_action) {
    struct Case {
        const char* state;
        qint64 code;
        int requestsAfter;
    };
    // With no entry the gate behaves as with "ask": the action is held, not refused, and the
    // stranger sees nothing.
    const QList<Case> cases = {{"allow", 0, 1}, {"deny", 21003, 0}, {"ask", 21001, 0}, {nullptr, 21001, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state ? c.state : "no entry");
        GateRig rig;
        if (c.state) ASSERT_EQ(rig.setState("friend.add", c.state).code(), 0);
        const HttpResult added = rig.addStranger();
        EXPECT_EQ(added.code(), c.code) << added.body.toStdString();
        EXPECT_EQ(rig.pendingRequestsToStranger(), c.requestsAfter);
        // The held reply names the request, and the owner's decision needs that id in its path.
        if (c.code == 21001) EXPECT_TRUE(jsonString(added.data(), "request_id").startsWith(QLatin1String("prq_")));
    }
    // The owner posts the same kind of request with no state stored. For the agent that would give
    // 21001.
    GateRig people;
    const HttpResult byOwner = people.fixture.post(QStringLiteral("/v1/friendships"), Json{{"user_id", people.stranger}},
                                                   people.ownerAuth());
    EXPECT_EQ(byOwner.code(), 0) << "people are not gated";
}

// The agent sends its request once. Whatever reaches the stranger afterwards comes from the
// owner's decision alone.
TEST(AgentPermissionGate, an_allowed_request_runs_the_held_action_and_always_stores_the_allowance) {
    struct Case {
        const char* decision;
        int requestsAfter;
        // Empty means the decision left no state behind for friend.add.
        QString storedState;
    };
    // Both allowances deliver the held request, but allow_once stores nothing, so a later attempt
    // would again find no entry and be held.
    const QList<Case> cases = {{"allow_always", 1, "allow"}, {"allow_once", 1, ""}, {"deny_once", 0, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.decision);
        GateRig rig;
        const HttpResult held = rig.addStranger();
        // Without a held reply there is no request id, so the rest of the case could not run.
        ASSERT_EQ(held.code(), 21001);
        const QString requestId = jsonString(held.data(), "request_id");
        const HttpResult decided =
            rig.fixture.post(QStringLiteral("/v1/agents/%1/permission-requests/%2/decision").arg(rig.agent.agentId, requestId),
                             Json{{"decision", c.decision}}, rig.ownerAuth());
        // Denying is a successful decision too: deny_once also answers 0.
        EXPECT_EQ(decided.code(), 0) << decided.body.toStdString();
        EXPECT_EQ(rig.pendingRequestsToStranger(), c.requestsAfter);
        // Read with the agent's token: an agent may see its permissions, though it cannot change
        // them.
        const HttpResult permissions =
            rig.fixture.get(QStringLiteral("/v1/agents/%1/permissions").arg(rig.agent.agentId), rig.agentAuth());
        EXPECT_EQ(jsonString(permissions.data(), "friend.add"), c.storedState);
    }
}

// The steps share one rig and their order matters: held without an entry, a bad state refused,
// then allowed.
TEST(AgentPermissionGate, moments_are_gated_and_states_are_checked_before_they_are_stored) {
    GateRig rig;
    EXPECT_EQ(rig.fixture.post(QStringLiteral("/v1/moments"), Json{{"text", "Sunny"}}, rig.agentAuth()).code(), 21001);
    EXPECT_EQ(rig.setState("moment.publish", "sometimes").status, 400);
    // One PATCH may carry several keys, and moment.visibility takes a list instead of a state.
    const HttpResult visibility = rig.patchPermissions(
        Json{{"moment.publish", "allow"}, {"moment.visibility", Json::array({"owner"})}}, rig.ownerAuth());
    ASSERT_EQ(visibility.code(), 0);
    // The exact match also shows that the refused "sometimes" and the held post left no entry.
    EXPECT_EQ(visibility.data(), (Json{{"moment.publish", "allow"}, {"moment.visibility", Json::array({"owner"})}}));
    EXPECT_EQ(rig.fixture.post(QStringLiteral("/v1/moments"), Json{{"text", "Sunny"}}, rig.agentAuth()).code(), 0);
    EXPECT_EQ(rig.patchPermissions(Json{{"friend.add", "allow"}}, rig.agentAuth()).code(), 404)
        << "only the owner changes them";
}

TEST(GlimletDownloads, plain_names_of_the_folder_are_served_and_nothing_else) {
    QTemporaryDir folder;
    QFile build(QDir(folder.path()).filePath(QStringLiteral("glimlet-linux-amd64")));
    ASSERT_TRUE(build.open(QIODevice::WriteOnly));
    // The literal is split because a hex escape takes every hex digit after it: "\x7fE" would read
    // the E as part of the number.
    build.write("\x7f" "ELF");
    // Closing flushes the bytes to disk before the service reads the file.
    build.close();
    ServiceFixture::Options options;
    const QString path = folder.path();
    options.configure = [path](service::ServiceSettings& settings) { settings.glimletDownloadDir = path; };
    ServiceFixture fixture(options);
    const HttpResult served = fixture.get(QStringLiteral("/glimlet/glimlet-linux-amd64"));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, QByteArray("\x7f" "ELF"));
    // A name with no file, a path that climbs once %2F becomes a slash, and a dot name.
    for (const char* missing : {"/glimlet/glimlet-linux-arm64", "/glimlet/..%2Fservice.sqlite", "/glimlet/.hidden"}) {
        EXPECT_EQ(fixture.get(QString::fromLatin1(missing)).status, 404) << missing;
    }
    // With no download folder configured, the same path answers 404.
    ServiceFixture without;
    EXPECT_EQ(without.get(QStringLiteral("/glimlet/glimlet-linux-amd64")).status, 404);
}

}  // namespace
}  // namespace ostrel::test
