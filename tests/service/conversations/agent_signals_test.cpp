// What the stand-in service queues for the members of a group when it changes.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A group "Team" made by Alice, with the agent Helper as its other first member; Bob has an
// account but stays outside until a test adds him. The order of the steps counts: the agent needs
// the id of its owner, and the device rows go in before the group is created because the first
// test expects the rows of the creation itself in Helper's queue.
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
        // Only the agent is listed; Alice comes in through her token. Nothing is asserted here, so
        // a failed creation shows up later, when the first test checks that the group id is not
        // empty.
        const HttpResult created = fixture.post(QStringLiteral("/v1/conversations"),
                                                Json{{"type", "group"}, {"title", "Team"}, {"member_ids", Json::array({agentUser})}},
                                                auth());
        group = jsonString(created.data()["conversation"], "id");
    }

    // Signs as Alice, so every change made with it has her as the actor that the queued rows name.
    ServiceFixture::Headers auth() { return ServiceFixture::bearer(fixture.accessToken(alice)); }
    // Without a body argument the request carries an empty object, "{}", rather than no body at
    // all; the DELETE below is sent that way.
    HttpResult send(const QByteArray& method, const QString& path, const Json& body = Json::object()) {
        return fixture.request(method, path, dumpJson(body), auth());
    }
    /// The queued frames of a user's device, oldest first.
    QList<Json> queued(const QString& user) {
        // Reads the queue table directly instead of connecting a client, so a frame that is only
        // sent live does not appear here. The filter is on the user alone, which is the same as
        // one device's queue because the rig gives each of the two accounts a single device.
        QList<Json> frames;
        for (const QVariantMap& row : fixture.service().store().query(
                 QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? ORDER BY seq"), {user}))
            frames.push_back(Json::parse(row.value(QStringLiteral("frame")).toString().toStdString()));
        return frames;
    }

    ServiceFixture fixture;
    QString alice, bob, agentUser, agentId, group;
};

/// What a user's device has queued: events by name, signals by type, group rows by kind.
QStringList labels(const QList<Json>& frames) {
    // Keeps the order of the frames, so whole queues can be compared as lists. A "message.send"
    // frame whose metadata has the kind "member_joined" becomes "row:member_joined", a
    // "notify.signal" gives its type without a prefix, and a frame of another kind gives its event
    // name, such as "chat.metadata.invalidated".
    QStringList seen;
    for (const Json& frame : frames) {
        const QString event = jsonString(frame, "event");
        const Json& payload = frame["payload"];
        if (event == QLatin1String("notify.signal"))
            seen.push_back(jsonString(payload, "type"));
        else if (event == QLatin1String("message.send"))
            seen.push_back(QStringLiteral("row:") + jsonString(payload["metadata"], "kind"));
        else
            seen.push_back(event);
    }
    return seen;
}

TEST(AgentSignals, agents_get_every_group_change_queued_people_the_ones_their_clients_record) {
    SignalRig rig;
    // The group id is part of each path below, so going on without it would only produce
    // misleading failures.
    ASSERT_FALSE(rig.group.isEmpty());
    const QString groupPath = QStringLiteral("/v1/conversations/") + rig.group;
    ASSERT_EQ(rig.fixture.post(groupPath + QStringLiteral("/members"), Json{{"user_id", rig.bob}}, rig.auth()).code(), 0);
    ASSERT_EQ(rig.send("PATCH", groupPath, Json{{"title", "Team 2"}, {"description", "new"}}).code(), 0);
    ASSERT_EQ(rig.send("PATCH", groupPath + QStringLiteral("/agents/") + rig.agentId + QStringLiteral("/settings"),
                       Json{{"muted", true}})
                  .code(),
              0);
    ASSERT_EQ(rig.send("DELETE", groupPath).code(), 0);

    // Read after the DELETE: what was queued earlier is still expected, so dissolving a group must
    // not clear the frames its members have yet to receive.
    const QList<Json> frames = rig.queued(rig.agentUser);
    // Looks inside the frames by kind. Rows match neither branch and are judged only by their
    // label in the list below.
    for (const Json& frame : frames) {
        const QString event = jsonString(frame, "event");
        const Json& payload = frame["payload"];
        if (event == QLatin1String("notify.signal")) {
            EXPECT_EQ(jsonString(payload, "entity_id"), rig.group);
            EXPECT_FALSE(jsonString(payload, "event_id").isEmpty());
        } else if (event == QLatin1String("chat.metadata.invalidated")) {
            // The PATCH changed title and description in one request, so a single frame names
            // both, in this order.
            EXPECT_EQ(payload["scope"], Json::array({"title", "description"}));
            EXPECT_EQ(jsonString(frame, "chat_id"), rig.group);
        }
    }
    // One change can queue more than one frame: adding Bob gives a row first and then the signal
    // for it. The exact list also fails on an extra, missing or swapped frame.
    EXPECT_EQ(labels(frames), (QStringList{QStringLiteral("row:group_created"), QStringLiteral("row:member_joined"),
                                           QStringLiteral("conversation.member_added"),
                                           QStringLiteral("chat.metadata.invalidated"),
                                           QStringLiteral("agent.config.changed"), QStringLiteral("conversation.dissolved")}));
    // A person's client acknowledges rows and signals, never a metadata invalidation: that one is
    // sent live only.
    EXPECT_EQ(labels(rig.queued(rig.bob)),
              (QStringList{QStringLiteral("row:member_joined"), QStringLiteral("conversation.member_added")}));
}

TEST(AgentSignals, group_rows_name_the_actor_and_come_from_the_service) {
    SignalRig rig;
    const QString groupPath = QStringLiteral("/v1/conversations/") + rig.group;
    // Bob has to join first, otherwise the announcement that follows would not reach his queue.
    ASSERT_EQ(rig.fixture.post(groupPath + QStringLiteral("/members"), Json{{"user_id", rig.bob}}, rig.auth()).code(), 0);
    ASSERT_EQ(rig.fixture.post(groupPath + QStringLiteral("/announcements"), Json{{"content", "Lunch at **noon**"}}, rig.auth())
                  .code(),
              0);

    const QList<Json> frames = rig.queued(rig.bob);
    // An assertion that stops the test, since the code below reads frames 0 and 2 by position and
    // relies on exactly this list.
    ASSERT_EQ(labels(frames), (QStringList{QStringLiteral("row:member_joined"), QStringLiteral("conversation.member_added"),
                                           QStringLiteral("row:announcement_added")}));
    const Json& joined = frames[0];
    EXPECT_EQ(jsonString(joined, "chat_id"), rig.group);
    EXPECT_EQ(jsonString(joined, "chat_type"), QStringLiteral("group"));
    // Alice made the change, but the row is not a message from her: the sender is "system" and she
    // appears only as actor_name in the metadata.
    EXPECT_EQ(jsonString(joined["sender"], "id"), QStringLiteral("system"));
    EXPECT_FALSE(joined.contains("origin_device_id")) << "no device sent it";
    EXPECT_EQ(jsonString(joined["payload"]["metadata"], "member_name"), QStringLiteral("Bob"));
    EXPECT_EQ(jsonString(joined["payload"]["metadata"], "actor_name"), QStringLiteral("Alice"));
    // The names are sent twice, as separate metadata and inside a finished English sentence.
    EXPECT_EQ(joined["payload"]["message"]["body"]["fragments"][0]["text"], "Bob joined the group");
    const Json& announced = frames[2]["payload"];
    EXPECT_EQ(jsonString(announced["metadata"], "actor_name"), QStringLiteral("Alice"));
    // The row tells that there is an announcement and by whom; its content, "Lunch at **noon**",
    // is not part of this text.
    EXPECT_EQ(announced["message"]["body"]["fragments"][0]["text"], "Alice posted a new announcement");
    EXPECT_TRUE(jsonString(announced, "message_id").startsWith(QLatin1String("msg-")));
}

}  // namespace
}  // namespace ostrel::test
