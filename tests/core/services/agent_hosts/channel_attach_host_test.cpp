// The channel-attach host: the discovery file, the liveness ping against a canned machine channel,
// the attach loop on fake time with a terminal session replying through the channel, and declared
// commands run through the shell.
#include "app/core/services/local_agent/channel_attach_host.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "tests/core/services/agent_hosts/host_printers.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "tests/support/canned_http_server.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Truncating matters because tests rewrite the same path, and a shorter file must not keep the
// tail of a longer one. The assertions leave only this helper, not the calling test, when the file
// cannot be opened.
void writeChannelFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

/// Runs a turn in the background; the outcome lands in the returned slot. A turn has published
/// its stop handle exactly when it has pinged and read its transcript and is about to poll, so
/// the fake-time tests wait for that before moving time.
std::shared_ptr<std::optional<HostTurn>> startChannelTurn(ChannelAttachHost& host, HostRunRequest request) {
    // The slot is shared between the test and the background coroutine, so it stays valid
    // whichever of them finishes first. It is empty while the turn runs.
    auto outcome = std::make_shared<std::optional<HostTurn>>();
    // The lambda takes the task and the slot as parameters and captures nothing. Parameters are
    // kept in the coroutine's frame, while captures would live in the temporary lambda object,
    // which is gone once this statement ends. The host is held by reference, so it must outlive
    // the turn.
    fireAndForget(
        [](QCoro::Task<HostTurn> turn, std::shared_ptr<std::optional<HostTurn>> out) -> QCoro::Task<void> {
            *out = co_await std::move(turn);
        }(host.run(std::move(request)), outcome),
        QStringLiteral("channel turn"));
    return outcome;
}

TEST(ChannelAttachPureTest, discovery_file_cases) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/machine_channel.json";
    struct Case {
        const char* name;
        std::optional<QByteArray> bytes;
        std::optional<ChannelDiscovery> expected;
    };
    // A port must be a JSON number that fits a TCP port: 0 and 70000 fall outside 1 to 65535, and
    // "4100" as text is not converted. A missing or empty token makes the whole file unusable.
    const QList<Case> cases = {
        {"missing", std::nullopt, std::nullopt},
        {"not an object", "[1,2]", std::nullopt},
        {"port 0", R"({"version":1,"port":0,"token":"t"})", std::nullopt},
        {"port 70000", R"({"version":1,"port":70000,"token":"t"})", std::nullopt},
        {"port as text", R"({"version":1,"port":"4100","token":"t"})", std::nullopt},
        {"no token", R"({"version":1,"port":4100})", std::nullopt},
        {"empty token", R"({"version":1,"port":4100,"token":""})", std::nullopt},
        {"valid", R"({"version":1,"port":4100,"token":"abc"})", ChannelDiscovery{4100, "abc"}},
    };
    for (const Case& c : cases) {
        // Removes what the case before left behind; without this the "missing" case would depend
        // on its place in the list.
        QFile::remove(path);
        if (c.bytes) writeChannelFile(path, *c.bytes);
        EXPECT_EQ(ChannelAttachHost::readDiscovery(path), c.expected) << c.name;
    }
}

TEST(ChannelAttachPureTest, condensed_output) {
    QStringList twenty;
    for (int i = 1; i <= 20; ++i) twenty.append(QStringLiteral("  error %1  ").arg(i));
    struct Case {
        QString text;
        QString expected;
    };
    // Lines are trimmed and blank ones dropped before counting. Six lines pass whole, while twenty
    // keep the first two and the last three, with 20 - 2 - 3 = 15 named as left out. A single long
    // line is cut at 600 characters and marked with an ellipsis.
    const QList<Case> cases = {
        {"", ""},
        {"\n  \n", ""},
        {" a \n\n b ", "a\nb"},
        {"1\n2\n3\n4\n5\n6", "1\n2\n3\n4\n5\n6"},
        {twenty.join('\n'), "error 1\nerror 2\n… (15 more lines)\nerror 18\nerror 19\nerror 20"},
        {QString(700, 'x'), QString(600, 'x') + "…"},
    };
    for (const Case& c : cases) EXPECT_EQ(ChannelAttachHost::condenseProcessOutput(c.text), c.expected) << c.text.toStdString();
}

TEST(ChannelAttachPureTest, declared_command_variables_with_and_without_a_grant) {
    HostRunRequest request;
    request.model = "  m-1 ";
    request.effort = "   ";
    request.agentId = "u_7";
    request.agentName = "Builder";
    request.workspaceDir = "/w/ostrel";
    const QProcessEnvironment bare = ChannelAttachHost::declaredCommandEnvironment(request);
    // The exact key list proves two things: the blank effort yields no variable, and the test
    // process's own environment is not mixed in.
    EXPECT_EQ(bare.keys(), (QStringList{"OSTREL_AGENT_ID", "OSTREL_AGENT_NAME", "OSTREL_AGENT_WORKSPACE", "OSTREL_MODEL"}));
    EXPECT_EQ(bare.value("OSTREL_MODEL"), "m-1");

    request.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:5/mcp"), .token = "tok", .allowedTools = {"send_message", "fetch"}};
    const QProcessEnvironment granted = ChannelAttachHost::declaredCommandEnvironment(request);
    // Compared as text, so the order of the JSON keys is part of what is checked.
    EXPECT_EQ(granted.value("OSTREL_MCP_CONFIG_JSON"),
              R"({"mcpServers":{"ostrel":{"type":"http","url":"http://127.0.0.1:5/mcp","headers":{"Authorization":"Bearer tok"}}}})");
    EXPECT_EQ(granted.value("OSTREL_MCP_URL"), "http://127.0.0.1:5/mcp");
    EXPECT_EQ(granted.value("OSTREL_MCP_TOKEN"), "tok");
    EXPECT_EQ(granted.value("OSTREL_MCP_SERVER_NAME"), "ostrel");
    // Tools are named with the server's prefix, `mcp__ostrel__`, and joined by commas. The
    // permission tool below has a variable of its own and is absent from this list.
    EXPECT_EQ(granted.value("OSTREL_MCP_ALLOWED_TOOLS"), "mcp__ostrel__send_message,mcp__ostrel__fetch");
    EXPECT_EQ(granted.value("OSTREL_MCP_PERMISSION_TOOL"), "mcp__ostrel__owner_permission");
}

/// A machine channel playing the fixed protocol: the bearer first, then the routes; a send
/// appends the session's reply to the conversation's transcript, as the runtime's post does.
class ChannelAttachHostTest : public ::testing::Test {
protected:
    // The channel has been listening since the fixture's members were built, so its real port can
    // go into the discovery file here.
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(workspace()));
        writeDiscovery(channel.port(), token);
    }

    // `ownLog` below is built on the same directory. The two must agree, because the host looks
    // for replies in the transcript under the request's working directory.
    QString workspace() const { return dir.path() + "/project"; }
    QString discoveryPath() const { return dir.path() + "/machine_channel.json"; }
    // The JSON is pieced together by hand, so a bearer must not contain quotes or backslashes.
    void writeDiscovery(quint16 port, const QByteArray& bearer) {
        writeChannelFile(discoveryPath(), R"({"version":1,"port":)" + QByteArray::number(port) + R"(,"token":")" + bearer + "\"}");
    }
    // The scheduler decides the kind of test: fake time for the attach loop, which the test moves
    // poll by poll, and real time for pings and child processes, which run outside the test's
    // control.
    ChannelAttachHost makeHost(std::shared_ptr<Scheduler> on, std::chrono::milliseconds pingBound = std::chrono::seconds(20)) {
        return ChannelAttachHost({.scheduler = std::move(on),
                                  .discoveryPath = discoveryPath(),
                                  .bounds = {.start = std::chrono::seconds(10), .killExit = std::chrono::seconds(5)},
                                  .pingBound = pingBound});
    }
    HostRunRequest attachRequest(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const {
        HostRunRequest request;
        request.workdir = workspace();
        request.conversationId = "cnv_1";
        request.prompt = "please reply";
        request.timeout = timeout;
        return request;
    }
    // Writes an entry by the agent itself, the kind the attach loop takes as a reply, into the
    // conversation that `attachRequest` names.
    void appendOwn(const QString& id) {
        runTask(ownLog.append("cnv_1", TranscriptEntry{.ts = ownLog.stamp(), .id = id, .from = "agent", .role = TranscriptRole::self, .text = "reply"}));
    }
    QList<QByteArray> targets() const {
        QList<QByteArray> seen;
        for (const CannedRequest& request : channel.requests()) seen.append(request.target);
        return seen;
    }

    // The channel's handler uses `token`, `ownLog` and `sent`, so these are declared before it and
    // destroyed after it.
    QTemporaryDir dir;
    QByteArray token = "channel-token";
    std::shared_ptr<FakeScheduler> fakeTime = std::make_shared<FakeScheduler>();
    std::shared_ptr<QtScheduler> realTime = std::make_shared<QtScheduler>();
    TranscriptStore ownLog{dir.path() + "/project", std::make_shared<SystemClock>()};
    int sent = 0;
    CannedHttpServer channel{[this](const CannedRequest& request) -> std::optional<CannedReply> {
        // The bearer is checked before the route, as the ping depends on it: a wrong token gives
        // 401, while a good token on the unknown ping route gives 404, which the host reads as
        // alive.
        if (request.header("authorization") != "Bearer " + token) return CannedReply{401, {}, R"({"error":"bad token"})"};
        if (request.target == "/v1/session") return CannedReply{200, {}, R"({"session_id":"sess-1"})"};
        if (request.target == "/v1/send") {
            ++sent;
            // The append is started but not awaited, so the sender may get its 200 before the
            // entry is in the transcript. The counter keeps entry ids distinct, starting at
            // `m-sent-1`.
            fireAndForget(ownLog.append("cnv_1", TranscriptEntry{.ts = ownLog.stamp(),
                                                                 .id = QStringLiteral("m-sent-%1").arg(sent),
                                                                 .from = "agent",
                                                                 .role = TranscriptRole::self,
                                                                 .text = "from the terminal"}),
                          QStringLiteral("channel send"));
            return CannedReply{200, {}, R"({"ok":true,"sent":1})"};
        }
        return CannedReply{404, {}, R"({"error":"no such route"})"};
    }};
};

TEST_F(ChannelAttachHostTest, probe_outcomes_of_the_ping) {
    // Borrows a free port from the system and closes it again, which gives a port with no listener
    // for the refused case.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Accepts connections but returns no reply, so the ping can end only at its time bound.
    CannedHttpServer silent([](const CannedRequest&) { return std::optional<CannedReply>(); });
    struct Case {
        const char* name;
        quint16 port;
        QByteArray bearer;
        HostProbe expected;
    };
    const QList<Case> cases = {
        {"alive: the route is unknown but the bearer passed", channel.port(), token,
         {.state = HostProbeState::ready, .version = "machine_channel/1"}},
        {"stale token", channel.port(), "old-token",
         {.state = HostProbeState::failed, .detail = "machine channel token is stale — restart Ostrel"}},
        {"closed port", closedPort, token,
         {.state = HostProbeState::failed, .detail = "machine channel not answering on 127.0.0.1:" + QString::number(closedPort)}},
        {"silent server", silent.port(), token,
         {.state = HostProbeState::failed,
          .detail = "machine channel accepted the connection on 127.0.0.1:" + QString::number(silent.port()) +
                    " but did not answer within 0s"}},
    };
    for (const Case& c : cases) {
        writeDiscovery(c.port, c.bearer);
        // The short bound of 400 ms keeps the silent case quick. It is also why the expected text
        // says "0s": the bound is shown in whole seconds, rounded down.
        ChannelAttachHost host = makeHost(realTime, std::chrono::milliseconds(400));
        QStringList versions;
        EXPECT_EQ(runTask(host.probeStaged([&versions](const QString& v) { versions.append(v); })), c.expected) << c.name;
        // The version is announced exactly once even when the probe then fails, so it comes from
        // the discovery stage and not from the ping's answer.
        EXPECT_EQ(versions, QStringList{"machine_channel/1"}) << c.name;
    }
    for (const CannedRequest& request : channel.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/v1/ping") << "a liveness check activates nothing";
    }
    QFile::remove(discoveryPath());
    EXPECT_EQ(runTask(makeHost(realTime).probe()).detail,
              "machine channel is not listening (no discovery file) — is the machine channel enabled?");
}

TEST_F(ChannelAttachHostTest, attach_turn_ends_without_text_once_the_session_replied_through_the_channel) {
    // Written before the turn starts, so the host has to remember which entries were already there
    // and wait for a new one.
    appendOwn("m-earlier");
    ChannelAttachHost host = makeHost(fakeTime);
    HostRunRequest request = attachRequest();
    bool polling = false;
    request.onCancelable = [&polling](HostCancelAction) { polling = true; };
    const auto outcome = startChannelTurn(host, request);
    // Both conditions are needed. The stop handle shows that the ping and the first transcript
    // read are over, and the one pending timer shows that the loop is asleep; moving time before
    // that would wake nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return polling && fakeTime->pendingCount() == 1; }, 10000));
    fakeTime->advance(ChannelAttachHost::kPollInterval);
    EXPECT_FALSE(outcome->has_value()) << "an entry from an earlier turn is no reply";

    // A real child process plays the terminal session. It finds the channel through the same
    // discovery file and gets a scheduler on real time, because its time limit would not pass on
    // the fake one.
    const ProcessRunResult session = runTask(runProcess(
        {agentFake("fake_terminal_session.py"), {discoveryPath(), "all done", "--to", "cnv_1"}},
        std::chrono::seconds(20), std::make_shared<QtScheduler>()));
    ASSERT_EQ(session.exitCode, 0) << session.combined().toStdString();
    EXPECT_TRUE(session.standardOutput.contains(R"("session_id": "sess-1")")) << session.standardOutput.toStdString();
    // The channel writes the reply in the background, so the test waits until both entries can be
    // read. Moving time earlier could let the poll look before the reply is there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return runTask(ownLog.recent("cnv_1", 65536)).size() == 2; }, 5000));
    fakeTime->advance(ChannelAttachHost::kPollInterval);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 5000));
    EXPECT_EQ(**outcome, HostTurn{}) << "the reply is already posted: nothing twice";
    // The ping comes from the host, the session and send calls from the terminal session; the host
    // itself posts nothing.
    EXPECT_EQ(targets(), (QList<QByteArray>{"/v1/ping", "/v1/session", "/v1/send"}));
}

TEST_F(ChannelAttachHostTest, attach_turn_times_out_or_stops_without_text) {
    appendOwn("m-earlier");
    ChannelAttachHost host = makeHost(fakeTime);
    HostRunRequest request = attachRequest(std::chrono::seconds(4));
    bool polling = false;
    request.onCancelable = [&polling](HostCancelAction) { polling = true; };
    const auto late = startChannelTurn(host, request);
    ASSERT_TRUE(QTest::qWaitFor([&] { return polling && fakeTime->pendingCount() == 1; }, 10000));
    // Each pass moves one poll interval and then waits until the turn has ended or the next sleep
    // is set. Advancing without that wait could move time while no timer is pending, and the step
    // would be lost to the loop.
    for (int i = 0; i < 3 && !late->has_value(); ++i) {
        fakeTime->advance(ChannelAttachHost::kPollInterval);
        ASSERT_TRUE(QTest::qWaitFor([&] { return late->has_value() || fakeTime->pendingCount() == 1; }, 5000));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return late->has_value(); }, 5000));
    EXPECT_EQ(**late, (HostTurn{.failure = HostTurnFailure::timeout,
                                .detail = "the service did not reply within 4s — is it running and connected?"}));

    HostCancelAction stop;
    HostRunRequest stoppable = attachRequest();
    stoppable.onCancelable = [&stop](HostCancelAction action) { stop = std::move(action); };
    const auto stopped = startChannelTurn(host, stoppable);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stop && fakeTime->pendingCount() == 1; }, 10000));
    runTask(stop());
    // After the stop, time moves one interval so that a loop asleep between polls wakes up and can
    // end.
    fakeTime->advance(ChannelAttachHost::kPollInterval);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped->has_value(); }, 5000));
    // A stopped attach turn is an empty turn without a failure, unlike the timeout above.
    EXPECT_EQ(**stopped, HostTurn{});
}

TEST_F(ChannelAttachHostTest, attach_turn_refusals_before_the_loop) {
    struct Case {
        const char* name;
        std::function<void(HostRunRequest&)> change;
        QString detail;
    };
    const QList<Case> cases = {
        {"no conversation", [](HostRunRequest& r) { r.conversationId.clear(); },
         "conversationId required — this is an attach host, and without the conversation id there is no transcript to watch"},
        {"no discovery file", [this](HostRunRequest&) { QFile::remove(discoveryPath()); }, "machine channel is not listening"},
        {"stale token", [this](HostRunRequest&) { writeDiscovery(channel.port(), "old"); },
         "machine channel token is stale — restart Ostrel"},
    };
    for (const Case& c : cases) {
        // The cases remove or overwrite the discovery file, so a good one is put back before each
        // of them.
        writeDiscovery(channel.port(), token);
        HostRunRequest request = attachRequest();
        c.change(request);
        // These turns end before any polling, so real time is enough and no clock has to be moved.
        EXPECT_EQ(runTask(makeHost(realTime).run(request)), (HostTurn{.failure = HostTurnFailure::other, .detail = c.detail}))
            << c.name;
    }
}

TEST_F(ChannelAttachHostTest, declared_commands_through_the_shell) {
    struct Case {
        const char* name;
        QString command;
        HostTurn expected;
    };
    // The prompt arrives on standard input and the trimmed standard output is the reply. With exit
    // 0, text on standard error is ignored. A failing command is explained by its standard error,
    // condensed to the first two and last three lines, or by its standard output when standard
    // error is empty.
    const QList<Case> cases = {
        {"output is the reply", R"(read line; echo "  got: $line"; echo "model=$OSTREL_MODEL  ")",
         {.text = "got: please reply\nmodel=m-1"}},
        {"only standard error with exit 0", "echo oops >&2", {}},
        {"exit 1 with twenty error lines", "for i in $(seq 1 20); do echo \"problem $i\" >&2; done; exit 1",
         {.failure = HostTurnFailure::other,
          .detail = "declared command exited 1: problem 1\nproblem 2\n… (15 more lines)\nproblem 18\nproblem 19\nproblem 20"}},
        {"exit 3 with only output", "echo partial; exit 3", {.failure = HostTurnFailure::other, .detail = "declared command exited 3: partial"}},
        {"no grant, no tool variables", R"(echo "[${OSTREL_MCP_URL:-none}]")", {.text = "[none]"}},
    };
    ChannelAttachHost host = makeHost(realTime);
    for (const Case& c : cases) {
        HostRunRequest request = attachRequest(std::chrono::seconds(20));
        request.model = "m-1";
        request.runCommand = c.command;
        EXPECT_EQ(runTask(host.run(request), std::chrono::seconds(30)), c.expected) << c.name;
    }
    HostRunRequest granted = attachRequest(std::chrono::seconds(20));
    // The same kind of request as above but with a grant, to show that the tool variables really
    // reach the shell; the last case in the table shows they are absent without one.
    granted.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:9/mcp"), .token = "tok"};
    granted.runCommand = R"(echo "$OSTREL_MCP_URL $OSTREL_MCP_TOKEN")";
    EXPECT_EQ(runTask(host.run(granted)).text, "http://127.0.0.1:9/mcp tok");
    EXPECT_TRUE(targets().isEmpty()) << "a declared service needs no channel";
}

TEST_F(ChannelAttachHostTest, a_declared_command_past_its_time_or_stopped_is_killed_with_its_background_child) {
    ChannelAttachHost host = makeHost(realTime);
    const QString pidFile = dir.path() + "/background.pid";
    HostRunRequest slow = attachRequest(std::chrono::seconds(1));
    // The shell starts a child in the background, records its process id and then waits for it, so
    // the command is still running when its one second is up. Killing the shell alone would leave
    // the child asleep for a minute.
    slow.runCommand = "sleep 60 & echo $! > '" + pidFile + "'; wait";
    EXPECT_EQ(runTask(host.run(slow), std::chrono::seconds(20)),
              (HostTurn{.failure = HostTurnFailure::timeout, .detail = "the declared command did not finish within 1s"}));
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t background = pid_t(file.readAll().trimmed().toInt());
    // Text that is not a number converts to 0, so this also catches a command that was killed
    // before it wrote the id.
    ASSERT_GT(background, 0);
    const auto gone = [background] {
        // A killed process stays in the table as a zombie, state Z, until its parent collects it,
        // so that state counts as gone.
        for (const ProcessTableEntry& entry : readProcessTable())
            if (entry.pid == background && entry.state != 'Z') return false;
        return true;
    };
    EXPECT_TRUE(QTest::qWaitFor(gone, 10000)) << "the whole group is killed";

    HostCancelAction stop;
    HostRunRequest stoppable = attachRequest(std::chrono::seconds(60));
    stoppable.runCommand = "sleep 60";
    stoppable.onCancelable = [&stop](HostCancelAction action) { stop = std::move(action); };
    const auto outcome = startChannelTurn(host, stoppable);
    // The handle is published while the turn is running, so the test has to wait for it before it
    // can call `stop`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bool(stop); }, 10000));
    runTask(stop());
    // The limit of 10 seconds is far below the command's 60, so the turn can end in time only
    // because the stop took effect.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 10000));
    EXPECT_EQ(**outcome, HostTurn{});
}

}  // namespace
}  // namespace ostrel::test
