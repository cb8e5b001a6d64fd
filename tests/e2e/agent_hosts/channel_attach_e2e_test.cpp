// An attached terminal session over the real machine channel: the channel runs for an owner signed
// in at the stand-in service, a terminal session registers and replies in its agent's
// conversation, and the channel-attach host sees the channel alive and ends its turn without text
// once the reply is in the agent's transcript. The host's liveness checks activate nothing.
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_outbound.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/clock.h"
#include "tests/core/services/agent_hosts/host_printers.h"
#include "tests/e2e/machine_channel/machine_channel_rig.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Drives one attached turn from its start to the reply that ends it, with a separate process
// playing the terminal session. The runtime starts first, because the host finds the channel
// through the runtime's discovery path. The probe then runs while no agent is active, and only
// afterwards is the reviewer activated and bound. The turn runs detached while the test waits for
// it to poll, lets the session reply, and waits for the outcome. Account and agent counts taken
// along the way show that neither the probe nor the turn added any.
TEST(ChannelAttachE2e, the_sessions_own_reply_ends_the_turn_without_text_and_no_check_creates_an_account) {
    MachineChannelRig rig;
    // The local agents bound to channel accounts; the one of this test is added once its account exists.
    auto bindings = std::make_shared<QList<LocalAgentBinding>>();
    // This shares ownership with the scheduler while pointing at its clock, so the closures that
    // hold the clock keep the scheduler alive.
    const std::shared_ptr<const Clock> clock(rig.env.scheduler, &rig.env.scheduler->clock());
    // Set before startRuntime, so that the runtime starts with the hook in place.
    rig.wire = [bindings, clock](MachineChannelRuntime::Deps& deps) {
        // The list is dereferenced on each call, so a binding added after the runtime started is
        // still found.
        deps.recordOutbound = [bindings, clock](QString conversationId, QString text) {
            return recordChannelAgentOutbound(*bindings, std::move(conversationId), std::move(text), clock);
        };
    };
    rig.startRuntime();
    const int accountsBefore = int(rig.ownersAgents().size());

    ChannelAttachHost host({.scheduler = rig.env.scheduler, .discoveryPath = rig.runtime->discoveryPath()});
    QStringList versions;
    // The version arrives twice, through the callback while the probe runs and in its result; the
    // next check holds the callback to exactly one report.
    EXPECT_EQ(rig.env.run(host.probeStaged([&versions](const QString& version) { versions.append(version); })),
              (HostProbe{.state = HostProbeState::ready, .version = QStringLiteral("machine_channel/1")}));
    EXPECT_EQ(versions, QStringList{QStringLiteral("machine_channel/1")});
    EXPECT_TRUE(rig.runtime->agents().isEmpty()) << "the probe activated an agent";

    // The reviewer's account on this computer, and the local agent attached to it.
    rig.env.run(rig.runtime->ensureActivated(QStringLiteral("reviewer")));
    ASSERT_EQ(rig.runtime->agents().size(), 1);
    const MachineChannelCreds creds = rig.runtime->agents().first().creds;
    const QString workspace = rig.env.roots.path() + QStringLiteral("/reviewer");
    ASSERT_TRUE(QDir().mkpath(workspace));
    // The ids come from the activated account, and the request below repeats the same conversation
    // and workspace, so the session's reply is recorded for the agent this turn watches.
    bindings->push_back(LocalAgentBinding{.agentId = creds.agentId,
                                          .userId = creds.userId,
                                          .ownerId = creds.ownerId,
                                          .conversationId = creds.conversationId,
                                          .hostId = ChannelAttachHost::kHostId,
                                          .workdir = workspace,
                                          .nickname = creds.nickname});

    HostRunRequest request;
    request.workdir = workspace;
    request.conversationId = creds.conversationId;
    request.prompt = QStringLiteral("please review the change");
    // An hour keeps the turn's own limit out of play, so that its end can be put down to the
    // reply.
    request.timeout = std::chrono::hours(1);
    bool polling = false;
    // The cancel action itself is dropped; its arrival only signals that the turn has reached its
    // wait.
    request.onCancelable = [&polling](HostCancelAction) { polling = true; };
    auto outcome = std::make_shared<std::optional<HostTurn>>();
    // The coroutine lambda captures nothing and takes parameters instead: parameters are kept in
    // the coroutine frame, while captures would die with the temporary lambda. The shared outcome
    // also stays valid if a failed assertion leaves the test early.
    fireAndForget(
        [](QCoro::Task<HostTurn> turn, std::shared_ptr<std::optional<HostTurn>> out) -> QCoro::Task<void> {
            *out = co_await std::move(turn);
        }(host.run(request), outcome),
        QStringLiteral("attach turn"));
    // The session starts only after this, so the reply arrives while the turn is already watching.
    ASSERT_TRUE(rig.env.waitFor([&] { return polling; }, MachineChannelRig::kMachineRigBound))
        << "the turn never reached its polling loop";
    EXPECT_FALSE(outcome->has_value());

    const QString reply = QStringLiteral("Reviewed: two notes on the error paths");
    // A child process takes real time, so its 20-second limit runs on a QtScheduler of its own and
    // not on the rig's scheduler.
    const ProcessRunResult session = rig.env.run(runProcess(
        {agentFake(QStringLiteral("fake_terminal_session.py")),
         {rig.runtime->discoveryPath(), reply,
          QStringLiteral("--agent"), QStringLiteral("reviewer")},
         workspace},
        std::chrono::seconds(20), std::make_shared<QtScheduler>()));
    ASSERT_EQ(session.exitCode, 0) << session.combined().toStdString();
    EXPECT_TRUE(session.standardOutput.contains(R"("sent": 1)")) << session.standardOutput.toStdString();

    ASSERT_TRUE(rig.env.waitFor([&] { return outcome->has_value(); }, MachineChannelRig::kMachineRigBound))
        << "the turn never saw the reply";
    // A default HostTurn has no text and no failure, so the turn ended normally with nothing left
    // to post.
    EXPECT_EQ(**outcome, HostTurn{}) << "the reply is already posted";
    ASSERT_TRUE(rig.waitForAgentMessage(creds, reply));
    // Waiting for the message proves that it arrived; counting proves that it was not posted a
    // second time.
    int copies = 0;
    for (const OwnerReceived& message : rig.fromAgent(creds)) copies += message.text == reply ? 1 : 0;
    EXPECT_EQ(copies, 1);

    const QList<AgentInfo> accounts = rig.ownersAgents();
    EXPECT_EQ(accounts.size(), accountsBefore + 1) << "only the reviewer's account is new";
    EXPECT_TRUE(std::any_of(accounts.cbegin(), accounts.cend(),
                            [&](const AgentInfo& agent) { return agent.id == creds.agentId; }));
    // The account check above looks at the service, this one at the runtime's own list, where the
    // reviewer must still be alone.
    ASSERT_EQ(rig.runtime->agents().size(), 1) << "the checks activated the default agent";
}

}  // namespace
}  // namespace ostrel::test
