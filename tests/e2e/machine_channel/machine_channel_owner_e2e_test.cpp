// The owner's side of the machine channel end to end: the owner's own client reads what terminal
// sessions post, quotes them and answers their cards; what the owner wrote reaches the session
// with its next call, across an app restart, or wakes an idle session through the wake service.
#include "app/core/network/ws/agent_device_id.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_install.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "service/realtime/realtime_hub.h"
#include "service/service.h"
#include "tests/e2e/machine_channel/machine_channel_rig.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// The rig with the assets installed and the channel running, and a shim session in a project.
class MachineChannelOwnerTest : public ::testing::Test {
protected:
    // Prepares things in the order they depend on each other: assets installed, runtime running,
    // project directory made, then the shim started in it. Without node the test is skipped here
    // and its body does not run.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()) GTEST_SKIP() << "node is not installed";
        paths = installMachineChannelAssets(rig.supportDir());
        ASSERT_TRUE(paths);
        rig.startRuntime();
        project = rig.env.roots.path() + QStringLiteral("/project");
        ASSERT_TRUE(QDir().mkpath(project));
        shim = std::make_unique<ShimProcess>(rig.env, paths->shim, project);
        // The protocol handshake, which has to come before the tool calls that the tests make.
        ASSERT_TRUE(shim->call("initialize", Json{{"protocolVersion", "2025-06-18"}}));
    }

    /// The session's first notify, which activates the default agent; its credentials.
    MachineChannelCreds notifyFirst(const QString& text) {
        // The first notify creates the agent, so the credentials can be read only after it has
        // answered. If there is no agent, value(0) yields default credentials; the callers
        // therefore check that conversationId is not empty.
        EXPECT_EQ(shim->tool("notify", Json{{"text", text}}), "SENT: your partner will see it.");
        return rig.runtime->agents().value(0).creds;
    }

    // Gives the first live session, which is enough because the fixture starts one shim. It is
    // empty when none is alive, as first() must not be called on an empty list.
    QString sessionId() const {
        const QList<PresentSession> alive = rig.runtime->presence().alive();
        return alive.isEmpty() ? QString() : alive.first().id;
    }

    // Declared before the shim, so the shim process is destroyed first, while the environment and
    // runtime it was started against still exist.
    MachineChannelRig rig;
    // Stays empty when SetUp skips or the installation fails.
    std::optional<MachineChannelPaths> paths;
    QString project;
    std::unique_ptr<ShimProcess> shim;
};

// Follows two ways back to a session: a quote of its notification and a numbered answer to its
// card. Both land in the runtime's inbox under the session's id and are handed over with its next
// tool call.
TEST_F(MachineChannelOwnerTest, a_quoted_notification_and_an_answered_card_come_back_with_the_sessions_next_calls) {
    const MachineChannelCreds creds = notifyFirst(QStringLiteral("Build is green"));
    ASSERT_FALSE(creds.conversationId.isEmpty());
    // Waits for the message on the owner's own client, because its messageId there is what the
    // quote must refer to.
    const std::optional<OwnerReceived> notified = rig.waitForAgentMessage(creds, QStringLiteral("Build is green"));
    ASSERT_TRUE(notified) << "the owner's client never showed the notification";

    // The owner quotes the notification: the words wait for the session that sent it.
    rig.ownerSays(creds, QStringLiteral("also run the linter"), notified->messageId);
    const QString session = sessionId();
    // Waiting for the inbox first matters: a fetch made too early would come back without the
    // words and the test would fail for timing alone.
    ASSERT_TRUE(rig.env.waitFor([&] { return rig.runtime->inbox().hasFor(session); }, MachineChannelRig::kMachineRigBound))
        << "the quote did not reach the session's inbox";
    // The same harmless call is repeated as a carrier; the inbox text comes attached to its
    // result.
    const Json fetch{{"conversation", creds.conversationId.toStdString()}};
    const QString withInbox = shim->tool("fetch", fetch);
    EXPECT_TRUE(withInbox.contains("OWNER_INBOX")) << withInbox.toStdString();
    EXPECT_TRUE(withInbox.contains("also run the linter")) << withInbox.toStdString();
    // The previous fetch took the words out, so an identical call must come back without the inbox
    // block.
    EXPECT_FALSE(shim->tool("fetch", fetch).contains("OWNER_INBOX")) << "an inbox is delivered once";

    // A card with two options; the owner answers it by replying "2" to the card.
    EXPECT_TRUE(shim->tool("ask", Json{{"question", "Ship the release now?"}, {"options", {"Wait", "Ship"}}})
                    .startsWith("ASKED: "));
    const std::optional<OwnerReceived> card = rig.waitForAgentMessage(creds, QStringLiteral("Ship the release now?"));
    ASSERT_TRUE(card);
    // Options are counted from 1: with "Wait" and "Ship", the reply "2" picks "Ship", and the
    // session reads "OWNER_PICKED option 2: Ship".
    rig.ownerSays(creds, QStringLiteral("2"), card->messageId);
    ASSERT_TRUE(rig.env.waitFor([&] { return rig.runtime->inbox().hasFor(session); }, MachineChannelRig::kMachineRigBound));
    const QString answered = shim->tool("fetch", fetch);
    EXPECT_TRUE(answered.contains("OWNER_INBOX")) << answered.toStdString();
    EXPECT_TRUE(answered.contains("ANSWER to ask ")) << answered.toStdString();
    EXPECT_TRUE(answered.contains("OWNER_PICKED option 2: Ship")) << answered.toStdString();
}

// Checks that the agent identity, the open ask and the session's id survive a restart of the
// runtime while the shim process keeps running.
TEST_F(MachineChannelOwnerTest, an_answer_given_while_the_app_was_closed_reaches_the_pending_ask_after_the_restart) {
    const MachineChannelCreds creds = notifyFirst(QStringLiteral("Ready to deploy"));
    ASSERT_FALSE(creds.conversationId.isEmpty());
    // Taken after the first notify has connected the agent, so that the same count after the
    // restart means no further one was added.
    const QList<AgentInfo> agentsBefore = rig.ownersAgents();
    EXPECT_TRUE(shim->tool("ask", Json{{"question", "Deploy to prod?"}, {"options", {"No", "Yes"}}}).startsWith("ASKED: "));
    ASSERT_TRUE(rig.waitForAgentMessage(creds, QStringLiteral("Deploy to prod?")));
    // Noted before quitting, because presence is read from the runtime; the inbox of the restarted
    // runtime is checked under this same id.
    const QString session = sessionId();
    ASSERT_FALSE(session.isEmpty());

    // The app quits; the owner answers meanwhile, and the service keeps it for the channel's device.
    rig.quitRuntime();
    // Sent without quoting the card, so the answer has to find its way to the pending ask by
    // itself. With "No" and "Yes", "2" stands for "Yes".
    rig.ownerSays(creds, QStringLiteral("2"));
    const QString channelDevice = deriveWsDeviceId(creds.userId, creds.ownerId, QStringLiteral("machine-channel"));
    // The answer must be waiting under the channel's device id, the one the restarted channel
    // connects with. At least one is asked for, so other queued messages do no harm.
    EXPECT_GE(rig.env.service.service().realtime().queuedCount(creds.userId, channelDevice), 1);

    rig.startRuntime();
    // The agent must be back from saved state alone, since the session has not called any tool
    // since the restart.
    ASSERT_EQ(rig.runtime->agents().size(), 1);
    EXPECT_EQ(rig.runtime->agents().first().creds.agentId, creds.agentId) << "the identity is reused";
    EXPECT_EQ(rig.ownersAgents().size(), agentsBefore.size()) << "no second account was connected";
    // Checked before the shim makes its next call, so the answer is filed by the restored ask and
    // not by a session registering again.
    ASSERT_TRUE(rig.env.waitFor([&] { return rig.runtime->inbox().hasFor(session); }, MachineChannelRig::kMachineRigBound))
        << "the restored ask did not take the owner's answer";

    // The shim finds the new port and token, registers again under the same id and gets the answer.
    const QString answered = shim->tool("fetch", Json{{"conversation", creds.conversationId.toStdString()}});
    EXPECT_TRUE(answered.contains("OWNER_INBOX")) << answered.toStdString();
    EXPECT_TRUE(answered.contains("OWNER_PICKED option 2: Yes")) << answered.toStdString();
    // The shim must come back under its old id; with a new one it would not find the answer filed
    // under the old.
    EXPECT_EQ(sessionId(), session);
}

// A session posts a result and exits, the owner quotes it, and the wake service starts the program
// again. A fake program records its arguments, directory and input, and the test compares that
// record.
TEST(MachineChannelWakeEndToEnd, the_owners_quote_of_an_idle_session_resumes_it_with_the_words_on_standard_input) {
    MachineChannelRig rig;
    const QString wakeLog = rig.env.roots.path() + QStringLiteral("/claude.log");
    const QString claude = agentFake(QStringLiteral("fake_claude.py"));
    std::shared_ptr<MachineChannelWake> wake;
    // Has to be set before startRuntime(), which builds the runtime this hook receives. The wake
    // object is also kept in the outer variable so the test can ask it later whether a wake is
    // still running.
    rig.afterBuild = [&rig, &wake, wakeLog, claude](MachineChannelRuntime& runtime) {
        MachineWakeOps ops;
        // The path is passed as a parameter to a coroutine without captures, so it lives in the
        // coroutine's own frame. A coroutine reading the outer lambda's capture would depend on
        // that lambda staying alive.
        ops.resolveExecutable = [claude] {
            return [](QString path) -> QCoro::Task<std::optional<QString>> { co_return path; }(claude);
        };
        // Built the same way, for the same lifetime reason. The two added variables tell the fake
        // program where to write its record and which scenario to play.
        ops.buildEnvironment = [wakeLog] {
            return [](QString log) -> QCoro::Task<QProcessEnvironment> {
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.insert(QStringLiteral("FAKE_CLAUDE_LOG"), log);
                environment.insert(QStringLiteral("FAKE_CLAUDE_SCENARIO"), QStringLiteral("wake"));
                co_return environment;
            }(wakeLog);
        };
        ops.spawn = [scheduler = rig.env.scheduler](MachineWakeSpawn spawn) {
            return MachineWakeOps::spawnChild(std::move(spawn), scheduler);
        };
        wake = std::make_shared<MachineChannelWake>(runtime.presence(), runtime.inbox(), std::move(ops));
        runtime.setWake(wake);
    };
    rig.startRuntime();

    // A session of the coding program posts its result and ends.
    const QString project = rig.env.roots.path() + QStringLiteral("/project");
    ASSERT_TRUE(QDir().mkpath(project));
    // Runs a whole session to its end, with the id "sess-wake-7" as its host session id; that is
    // the value the wake must later pass to --resume. The process gets 20 seconds, on a
    // QtScheduler of its own rather than the rig's scheduler.
    const ProcessRunResult session = rig.env.run(runProcess(
        {agentFake(QStringLiteral("fake_terminal_session.py")),
         {rig.runtime->discoveryPath(), QStringLiteral("tests pass"),
          QStringLiteral("--host"), QStringLiteral("claudecode"), QStringLiteral("--host-session-id"),
          QStringLiteral("sess-wake-7")},
         project},
        std::chrono::seconds(20), std::make_shared<QtScheduler>()));
    // The process has exited by now, so the quote below cannot be collected by a next call and has
    // to wake the session.
    ASSERT_EQ(session.exitCode, 0) << session.combined().toStdString();
    ASSERT_EQ(rig.runtime->agents().size(), 1);
    const MachineChannelCreds creds = rig.runtime->agents().first().creds;
    const std::optional<OwnerReceived> result = rig.waitForAgentMessage(creds, QStringLiteral("tests pass"));
    ASSERT_TRUE(result);

    rig.ownerSays(creds, QStringLiteral("now deploy it"), result->messageId);
    // Gives the record once its line is complete. A missing file or a line without its final
    // newline counts as not yet, so a half-written record is never parsed.
    const auto logged = [&wakeLog]() -> std::optional<Json> {
        QFile file(wakeLog);
        if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
        const QByteArray line = file.readLine();
        return line.endsWith('\n') ? parseJsonObject(line) : std::nullopt;
    };
    ASSERT_TRUE(rig.env.waitFor([&] { return logged().has_value(); }, MachineChannelRig::kMachineRigBound))
        << "the program was never started";
    const Json entry = *logged();
    // The tool names form one argument joined by a comma, and the owner's words are not among the
    // arguments; they are looked for in the standard input below.
    EXPECT_EQ(entry["argv"], Json::array({"-p", "--resume", "sess-wake-7", "--allowedTools",
                                          "mcp__ostrel__ask,mcp__ostrel__notify"}));
    // Compared with the canonical path because a process reports its directory with symbolic links
    // resolved, and the temporary root may contain one.
    EXPECT_EQ(entry["cwd"].get<QString>(), QDir(project).canonicalPath());
    const QString prompt = entry["stdin"].get<QString>();
    EXPECT_TRUE(prompt.startsWith("Your partner reached this session through Ostrel while it was idle:")) << prompt.toStdString();
    // The closing bracket and the line break pin the owner's text as a whole line after its
    // bracketed prefix, without fixing what the prefix says.
    EXPECT_TRUE(prompt.contains("] now deploy it\n")) << prompt.toStdString();
    // The session is still listed as alive although its process has ended, which is what allows an
    // idle one to be found and woken.
    const QString sessionId = rig.runtime->presence().alive().value(0).id;
    // The inbox is checked only after the wake has finished, since until then the words might
    // still be there.
    ASSERT_TRUE(rig.env.waitFor([&] { return !wake->isWaking(sessionId); }, MachineChannelRig::kMachineRigBound));
    EXPECT_FALSE(rig.runtime->inbox().hasFor(sessionId)) << "the words went to the resumed session";
}

}  // namespace
}  // namespace ostrel::test
