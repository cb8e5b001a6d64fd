// What the stand-in service queues for agent accounts when their groups change.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

struct SignalRig {
    SignalRig() {
        alice = service::createDevUser(fixture.service(), QStringLiteral("Alice")).userId;
        bob = service::createDevUser(fixture.service(), QStringLiteral("Bob")).userId;
        const service::DevAccount helper = service::createDevAgent(fixture.service(), alice, QStringLiteral("Helper"));
        agentUser = helper.userId;
        agentId = helper.agentId;
        // Both accounts have a device the service knows of.
        for (const QString& user : {agentUser, bob})
            fixture.service().store().exec(
                QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at) VALUES (?, ?, 1, 1)"),
                {user, QString(QStringLiteral("dev-") + user)});
        const HttpResult created = fixture.post(QStringLiteral("/v1/conversations"),
                                                Json{{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({agentUser})}},
                                                auth());
        group = jsonString(created.data()["conversation"], "id");
    }

    ServiceFixture::Headers auth() { return ServiceFixture::bearer(fixture.accessToken(alice)); }
    HttpResult send(const QByteArray& method, const QString& path, const Json& body = Json::object()) {
        return fixture.request(method, path, dumpJson(body), auth());
    }
    /// The queued frames of a user's device, oldest first.
    QList<Json> queued(const QString& user) {
        QList<Json> frames;
        for (const QVariantMap& row : fixture.service().store().query(
                 QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? ORDER BY seq"), {user}))
            frames.push_back(Json::parse(row.value(QStringLiteral("frame")).toString().toStdString()));
        return frames;
    }

    ServiceFixture fixture;
    QString alice, bob, agentUser, agentId, group;
};

TEST(AgentSignals, group_changes_reach_the_agent_members_only) {
    SignalRig rig;
    ASSERT_FALSE(rig.group.isEmpty());
    const QString groupPath = QStringLiteral("/v1/conversations/") + rig.group;
    ASSERT_EQ(rig.fixture.post(groupPath + QStringLiteral("/members"), Json{{"user_id", rig.bob}}, rig.auth()).code(), 0);
    ASSERT_EQ(rig.send("PATCH", groupPath, Json{{"title", "Team 2"}, {"description", "new"}}).code(), 0);
    ASSERT_EQ(rig.send("PATCH", groupPath + QStringLiteral("/agents/") + rig.agentId + QStringLiteral("/settings"),
                       Json{{"muted", true}})
                  .code(),
              0);
    ASSERT_EQ(rig.send("DELETE", groupPath).code(), 0);

    const QList<Json> frames = rig.queued(rig.agentUser);
    QStringList seen;
    for (const Json& frame : frames) {
        const QString event = jsonString(frame, "event");
        const Json& payload = frame["payload"];
        seen.push_back(event == QLatin1String("notify.signal") ? jsonString(payload, "type") : event);
        if (event == QLatin1String("notify.signal")) {
            EXPECT_EQ(jsonString(payload, "entity_id"), rig.group);
            EXPECT_FALSE(jsonString(payload, "event_id").isEmpty());
        } else {
            EXPECT_EQ(payload["scope"], Json::array({"title", "description"}));
            EXPECT_EQ(jsonString(frame, "chat_id"), rig.group);
        }
    }
    EXPECT_EQ(seen, (QStringList{QStringLiteral("conversation.member_added"), QStringLiteral("chat.metadata.invalidated"),
                                 QStringLiteral("agent.config.changed"), QStringLiteral("conversation.dissolved")}));
    EXPECT_TRUE(rig.queued(rig.bob).isEmpty());
}

}  // namespace
}  // namespace ostrel::test
