// The machine channel end to end: the runtime against the stand-in service, its installed shim run
// by node as a terminal tool would run it, speaking MCP over standard input and output.
#include "app/features/local_agents/logic/machine_channel/machine_channel_install.h"
#include "service/agents/agent_accounts.h"
#include "tests/e2e/machine_channel/machine_channel_rig.h"
#include "tests/support/message_capture.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// One shim session runs through the whole test, and later steps use what earlier ones left behind.
// The first notify is followed by a look at the session's agent, its credentials pick out messages
// further down, and the token call yields one of the secrets searched for at the end.
TEST(MachineChannelShimEndToEnd, a_terminal_tool_reaches_the_owner_through_the_installed_shim) {
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) GTEST_SKIP() << "node is not installed";
    // Declared before the rig, so it is already in place while the rig signs in and still there
    // when the rig is torn down.
    MessageCapture log;
    MachineChannelRig world;
    const std::optional<MachineChannelPaths> paths = installMachineChannelAssets(world.supportDir());
    ASSERT_TRUE(paths);
    world.startRuntime();
    const QString discovery = world.runtime->discoveryPath();
    // Masking out the owner's read and write bits must leave nothing. A file with mode 0600 gives
    // an empty set, while 0644 would leave the group and other read bits and fail.
    EXPECT_EQ(QFile::permissions(discovery) & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                                QFileDevice::WriteUser),
              QFileDevice::Permissions());
    const QString bearer = MachineChannelServer::readDiscoveryToken(discovery).value_or(QString());
    ASSERT_FALSE(bearer.isEmpty());

    // The folder has to exist before the shim starts in it, and the same string is later compared
    // with the working directory the session registered.
    const QString project = world.env.roots.path() + "/project";
    QDir().mkpath(project);
    ShimProcess shim(world.env, paths->shim, project);
    // Newer clients ask what the server is before initializing; the shim does not know that.
    const std::optional<Json> discover = shim.call("server/discover");
    ASSERT_TRUE(discover);
    // -32601 is JSON-RPC's "method not found". An error without a code would read as 0 and fail
    // here too.
    EXPECT_EQ((*discover)["error"].value("code", 0), -32601);
    const std::optional<Json> initialized = shim.call("initialize", Json{{"protocolVersion", "2025-11-25"}});
    ASSERT_TRUE(initialized);
    EXPECT_EQ((*initialized)["result"].value("protocolVersion", ""), "2025-11-25");
    EXPECT_EQ((*initialized)["result"]["serverInfo"].value("name", ""), "ostrel");
    const std::optional<Json> listed = shim.call("tools/list");
    ASSERT_TRUE(listed);
    // Just these six names are looked for, so a further tool in the list does not break the test.
    QStringList names;
    for (const Json& tool : (*listed)["result"]["tools"]) names.push_back(QString::fromStdString(tool.value("name", "")));
    for (const char* wanted : {"ask", "notify", "send", "token", "request_prompts", "submit_prompts"})
        EXPECT_TRUE(names.contains(QString::fromLatin1(wanted))) << wanted;

    EXPECT_EQ(shim.tool("notify", Json{{"text", "Build is green"}}), "SENT: your partner will see it.");
    ASSERT_EQ(world.runtime->agents().size(), 1);
    // A copy, because quitRuntime() destroys the runtime while the refresh token is still needed
    // for the log check at the end.
    const MachineChannelCreds creds = world.runtime->agents().first().creds;
    EXPECT_EQ(creds.ownerId, world.ownerId);
    EXPECT_EQ(creds.nickname, "Build box") << "the name the session asked for";
    // Looks in the service's own store, so the account must exist there and not just in the
    // runtime's memory.
    EXPECT_TRUE(service::findAgentRow(world.env.service.service(), creds.agentId).has_value());
    ASSERT_EQ(world.runtime->presence().alive().size(), 1);
    EXPECT_EQ(world.runtime->presence().alive().first().cwd, project);

    // The owner's words wait for the session and ride on its next call.
    world.runtime->inbox().leaveFor(world.runtime->presence().alive().first().id, "OWNER_SAID: ship it");
    const QString withInbox = shim.tool("notify", Json{{"text", "Deploying"}});
    EXPECT_TRUE(withInbox.contains("OWNER_INBOX")) << withInbox.toStdString();
    EXPECT_TRUE(withInbox.contains("ship it"));

    const QString tokenText = shim.tool("token");
    const qsizetype at = tokenText.indexOf("token: ");
    ASSERT_GE(at, 0) << tokenText.toStdString();
    // The 7 is the length of "token: ". For "token: abc\n" the match is at 0 and the line break at
    // 10, so 10 - 0 - 7 = 3 characters are taken: "abc".
    const QString agentToken = tokenText.mid(at + 7, tokenText.indexOf('\n', at) - at - 7);
    // The token is proved by use: the service must accept it and list the session's own
    // conversation.
    const QList<AgentConversationRow> conversations = world.env.run(world.api->conversations(agentToken));
    EXPECT_TRUE(std::any_of(conversations.begin(), conversations.end(),
                            [&](const AgentConversationRow& row) { return row.id == creds.conversationId; }));

    // Files go up before the first message; text, mentions and the first file travel together.
    QStringList files;
    for (const QString& name : {QStringLiteral("report.md"), QStringLiteral("chart.PNG")}) {
        // The QFile closes at the end of its round, so the bytes are on disk before the shim is
        // given the path.
        QFile file(project + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(2048, 'x'));
        files.push_back(file.fileName());
    }
    EXPECT_EQ(shim.tool("send", Json{{"text", "Results attached"}, {"files", files}}), "SENT: 2 message(s).");
    // The owner's client shows them as two messages, each with its uploaded file.
    QList<OwnerReceived> withFiles;
    ASSERT_TRUE(world.env.waitFor(
        [&] {
            // Read afresh on each poll. The earlier notifies are messages of the same agent, so
            // everything before "Results attached" is dropped to make index 0 the first message of
            // this send.
            withFiles = world.fromAgent(creds);
            while (!withFiles.isEmpty() && withFiles.first().text != "Results attached") withFiles.removeFirst();
            return withFiles.size() >= 2;
        },
        MachineChannelRig::kMachineRigBound));
    EXPECT_EQ(withFiles[0].media, QStringList{"report.md"});
    EXPECT_EQ(withFiles[1].text, "");
    EXPECT_EQ(withFiles[1].media, QStringList{"chart.PNG"});
    // A display name is refused for its form. The next call has a well-formed user id and gets
    // past that check, but fails because no direct conversation exists.
    const QString title = shim.tool("send", Json{{"to", "Alice"}, {"text", "hi"}});
    EXPECT_TRUE(title.startsWith("ERROR: recipient must be a cnv_… conversation id or usr_… user id (got \"Alice\")"))
        << title.toStdString();
    const QString stranger = shim.tool("send", Json{{"to", "usr_nobody"}, {"text", "hi"}});
    EXPECT_TRUE(stranger.startsWith("SEND_FAILED: this agent account has no direct conversation with \"usr_nobody\""))
        << stranger.toStdString();

    EXPECT_TRUE(shim.tool("away", Json{{"away", true}}).startsWith("AWAY: true"));
    EXPECT_TRUE(world.runtime->isAway());

    // Under the coding program the session says so, with the id it can be resumed by.
    {
        // The first shim is still running, so this one gets a folder of its own by which its
        // session can be found in the list.
        const QString other = world.env.roots.path() + "/other";
        QDir().mkpath(other);
        // ShimProcess removes both variables from the inherited environment, so the first session
        // ran without them even if the tests themselves were started under that program.
        ShimProcess child(world.env, paths->shim, other,
                          {{"CLAUDECODE", "1"}, {"CLAUDE_CODE_SESSION_ID", "5f1c2a9e-0b7d-4c1e-9a52-3d3f2b1c0a11"}});
        ASSERT_TRUE(child.call("initialize", Json{{"protocolVersion", "2024-11-05"}}));
        EXPECT_EQ(child.tool("fetch", Json{{"conversation", creds.conversationId.toStdString()}}).left(6), "EMPTY:");
        const QList<PresentSession> alive = world.runtime->presence().alive();
        const auto registered = std::find_if(alive.cbegin(), alive.cend(),
                                             [&](const PresentSession& session) { return session.cwd == other; });
        ASSERT_NE(registered, alive.cend());
        EXPECT_EQ(registered->host, QStringLiteral("claudecode"));
        EXPECT_EQ(registered->hostSessionId, QStringLiteral("5f1c2a9e-0b7d-4c1e-9a52-3d3f2b1c0a11"));
    }

    // The shim outlives the runtime on purpose: its next call has to find the channel gone.
    world.quitRuntime();
    EXPECT_FALSE(QFile::exists(discovery));
    // The app went away: the shim says so instead of hanging.
    EXPECT_TRUE(shim.tool("notify", Json{{"text", "anyone?"}}).startsWith("CHANNEL_ERROR: "));

    for (const QString& secret : {bearer, agentToken, creds.refreshToken})
        EXPECT_FALSE(log.text().contains(secret)) << "a token reached the log";
}

}  // namespace
}  // namespace ostrel::test
