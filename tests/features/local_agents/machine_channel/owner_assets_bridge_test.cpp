/*
 * Tests the bridge that reads and changes the owner's chats and prompts, with a local message
 * database, REST repositories on a test server and a stubbed agent repository. The rig signs in
 * first, then opens the database and connects the parts. Transcript tests insert message rows
 * directly and check which of them the export picks, in what order and how each line reads. Prompt
 * tests list agent behaviors and group descriptions together, write one of each back and look for
 * the change on the side that owns it.
 */
#include "app/core/db/app_database.h"
#include "app/core/db/sql_conn.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/features/chat/data/group_repository.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_owner_assets_bridge.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/fakes/agent_repository_stub.h"

#include <QDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class ListedAgents final : public AgentRepositoryStub {
public:
    // Returns a record without an id for "agt_gone", which is how this stub expresses an agent
    // that is listed but has no details. Only "agt_1" has a nickname, so "agt_2" exercises the
    // fallback title.
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override {
        AgentInfo info;
        if (agentId == QLatin1String("agt_gone")) co_return info;
        info.id = agentId;
        info.nickname = agentId == QLatin1String("agt_1") ? QStringLiteral("Scout") : QString();
        info.behavior = QStringLiteral("Behave ") + agentId;
        co_return info;
    }
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString&) override { co_return {}; }
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString&) override { co_return std::nullopt; }
    QCoro::Task<JsonValue> createConnectCode(bool) override { co_return JsonValue(); }
    // The listed entries hold nothing but ids, so names and behaviors in the result must come from
    // getAgent. The agent without a record sits in the middle to show that skipping it does not
    // stop the loop.
    QCoro::Task<QList<AgentInfo>> fetchAgents() override {
        QList<AgentInfo> listed;
        for (const char* id : {"agt_1", "agt_gone", "agt_2"}) {
            AgentInfo info;
            info.id = QString::fromLatin1(id);
            listed.append(info);
        }
        co_return listed;
    }
    // Only records the call; getAgent keeps answering with the old behavior, so a test has to look
    // at updates to see the write.
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override {
        updates.append(agentId + "=" + behavior);
        co_return;
    }
    QCoro::Task<void> decidePermissionRequest(const QString&, const QString&, const QString&) override { co_return; }

    QStringList updates;
};

struct OwnerBridgeRig {
    OwnerBridgeRig() {
        const Json session = env.signIn();
        me = session["user"]["id"].get<QString>();
        const QString dir = env.roots.path() + "/db";
        // Captures the path by value and creates the folder on request, so the function does not
        // depend on the constructor's local variable.
        database = AppDatabase::inDirectory([dir] {
            QDir().mkpath(dir);
            return dir;
        });
        ServiceOwnerAssetsBridge::Parts parts;
        // These functions read the rig's members when they are called. They hold its address, so
        // the rig must stay where it was built.
        parts.database = [this] { return database; };
        parts.api = env.client;
        parts.agents = agents;
        parts.chats = std::make_shared<RestChatRepository>(env.client);
        parts.groups = std::make_shared<GroupRepository>(env.client);
        parts.userId = [this] { return me; };
        parts.scheduler = env.scheduler;
        bridge = std::make_unique<ServiceOwnerAssetsBridge>(parts);
    }
    // Runs before the members are destroyed, so the database closes while the environment and its
    // temporary folder still exist.
    ~OwnerBridgeRig() { runTask(database->close()); }

    // Inserts count messages that end at newestAt and lie stepMs apart, with the oldest as number
    // 0.
    void storeMessages(const QString& chatId, qint64 newestAt, int count, qint64 stepMs) {
        QList<SqlParams> rows;
        for (int i = 0; i < count; ++i) {
            const QString text = QStringLiteral("line\r\n%1").arg(i);
            const Json body = Json::array({Json{{"kind", "text"}, {"text", text}}});
            // The time counts back from the newest: of 2001 rows one second apart, row 0 lies 2000
            // seconds before newestAt and row 2000 exactly on it. Odd rows have a sender name with
            // a line break, even rows have none, so both ways of naming a sender appear in one
            // chat.
            rows.append(SqlParams{QVariant(chatId + "-m" + QString::number(i)), QVariant(chatId),
                                  QVariant(QStringLiteral("usr_ann")),
                                  QVariant(i % 2 ? QStringLiteral("Ann\nSmith") : QString()),
                                  QVariant(newestAt - qint64(count - 1 - i) * stepMs), QVariant(QStringLiteral("normal")),
                                  QVariant(dumpJsonString(body)), QVariant(0)});
        }
        runTask(database->run([rows](Conn& conn) {
            conn.execMany(QStringLiteral("INSERT INTO messages (id, chat_id, sender_id, sender_display_name, emitted_at, "
                                         "mode, body_json, revoked) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                          rows);
            return 0;
        }));
    }

    test::RestTestEnv env;
    QString me;
    std::shared_ptr<AppDatabase> database;
    std::shared_ptr<ListedAgents> agents = std::make_shared<ListedAgents>();
    std::unique_ptr<ServiceOwnerAssetsBridge> bridge;
};

TEST(ServiceOwnerAssetsBridge, a_full_window_exports_the_newest_2000_oldest_first) {
    OwnerBridgeRig rig;
    const QString group = rig.env.run(GroupRepository(rig.env.client).createGroup("Night --> shift", {}));
    const qint64 now = rig.env.scheduler->nowMs();
    rig.storeMessages(group, now - 1000, 2001, 1000);
    // These are newer than the last group message and would show up at the end if the query
    // ignored the chat id.
    rig.storeMessages("cnv_other", now, 5, 1000);

    const std::optional<OwnerTranscriptExport> exported = rig.env.run(rig.bridge->exportTranscript(group, 1));
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->title, "Night --> shift");
    EXPECT_TRUE(exported->capped);
    ASSERT_EQ(exported->lines.size(), 2000);
    EXPECT_TRUE(exported->lines.first().endsWith("] Ann Smith: line 1")) << exported->lines.first().toStdString();
    EXPECT_TRUE(exported->lines.last().endsWith("] usr_ann: line 2000")) << "no name: the sender id";
    // Row 2000 was stored at now - 1000. The export prints local time to the minute, so the
    // expected stamp is built the same way.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(now - 1000).toLocalTime().toString("yyyy-MM-dd HH:mm");
    EXPECT_TRUE(exported->lines.last().startsWith("[" + stamp + "] "));

    // Of a chat with two days of messages, one day is exported.
    const QString quiet = rig.env.run(GroupRepository(rig.env.client).createGroup("Quiet", {}));
    // The four messages are 33, 22, 11 and 0 hours old. One day lets the last three in, and with
    // so few rows the cap plays no part.
    rig.storeMessages(quiet, now, 4, 11LL * 60 * 60 * 1000);
    const std::optional<OwnerTranscriptExport> day = rig.env.run(rig.bridge->exportTranscript(quiet, 1));
    EXPECT_FALSE(day->capped);
    EXPECT_EQ(day->lines.size(), 3) << "the message 33 hours old stays out";

    // An unknown conversation gives no value instead of an error or an empty transcript, so
    // callers can tell it from a chat without messages.
    EXPECT_EQ(rig.env.run(rig.bridge->conversationTitle("cnv_nobody_has")), std::nullopt);
    EXPECT_EQ(rig.env.run(rig.bridge->exportTranscript("cnv_nobody_has", 1)), std::nullopt);
}

TEST(ServiceOwnerAssetsBridge, prompts_are_listed_and_written_back) {
    OwnerBridgeRig rig;
    const QString group = rig.env.run(GroupRepository(rig.env.client).createGroup("Ops", {}));
    rig.env.run(GroupRepository(rig.env.client).updateGroupDescription(group, "Keep it short."));

    const QList<OwnerPromptAsset> assets = rig.env.run(rig.bridge->listPromptAssets());
    ASSERT_EQ(assets.size(), 3);
    // Agents come before groups in the list, which the fixed indexes below rely on. The signed-in
    // user created the group, so it is not read-only.
    EXPECT_EQ(assets.at(0), (OwnerPromptAsset{OwnerPromptKind::agentBehavior, "agt_1", "Scout", "Behave agt_1", false}));
    EXPECT_EQ(assets.at(1).title, "agt_2") << "an agent without a name is titled by its id; one without a record is left out";
    EXPECT_EQ(assets.at(2), (OwnerPromptAsset{OwnerPromptKind::groupDescription, group, "Ops", "Keep it short.", false}));

    rig.env.run(rig.bridge->writePrompt(OwnerPromptKind::groupDescription, group, "Longer now."));
    rig.env.run(rig.bridge->writePrompt(OwnerPromptKind::agentBehavior, "agt_2", "Be terse."));
    // Lists again to show that the description reached the service and was not just changed in the
    // earlier result.
    EXPECT_EQ(rig.env.run(rig.bridge->listPromptAssets()).at(2).body, "Longer now.");
    EXPECT_EQ(rig.agents->updates, QStringList{"agt_2=Be terse."});
}

}  // namespace
}  // namespace ostrel
