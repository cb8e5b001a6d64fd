// The harness host against an in-process harness: turns over real HTTP and the event socket,
// approvals and questions, the socket lost, time-outs and "/stop", the checkup, the model list,
// and turns with tools that must each reach their own grant through the relay.
#include "app/core/services/local_agent/deepseek_harness_host.h"
#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/local_agent/dsh_mcp_relay.h"
#include "app/framework/async/run_task.h"
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/core/services/agent_hosts/host_printers.h"
#include "tests/support/agent_fakes/fake_harness.h"
#include "tests/support/mcp_grant_server.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using Step = FakeHarnessStep;

/// A probe that grants a listing-only token for the trial and reports whether the harness
/// listed the tools with it.
class GrantListingProbe final : public ToolSurfaceProbe {
public:
    // The probe keeps a reference, so the grant server must outlive it. In the checkup test the
    // server is a fixture member and the probe a local, which gives that order.
    explicit GrantListingProbe(McpGrantServer& grants) : m_grants(grants) {}
    QCoro::Task<std::optional<ToolSurfaceObservation>> observe(ToolSurfaceTrial trial) override {
        // Each trial gets a fresh token, so a listing recorded for an earlier trial cannot make
        // this one look mounted.
        const QByteArray token = m_grants.grantListingOnly({QStringLiteral("send_message")});
        ++trials;
        // The same value goes in as both the call token and the listing token. Whichever of the
        // two the harness presents when it lists, the grant server sees the one value that is
        // looked up below.
        QCoro::Task<std::optional<QString>> trying =
            trial(HostToolSurface{.url = m_grants.url(), .token = QString::fromLatin1(token), .listingToken = QString::fromLatin1(token)});
        // The trial's own reply is dropped. What decides the observation is whether the grant
        // server saw a listing under this token, so the await must finish before that is read.
        co_await trying;
        co_return ToolSurfaceObservation{.mounted = m_grants.listedWith(token)};
    }
    int trials = 0;

private:
    McpGrantServer& m_grants;
};

// Runs a whole turn inside an approval callback and then answers true, so the outer turn is
// allowed once this one is over. The request and the shared result come in by value and therefore
// live in the coroutine frame across the suspension; the host is a raw pointer that the caller
// must keep alive until the task ends.
QCoro::Task<bool> harnessSideTurn(DeepseekHarnessHost* host, HostRunRequest request, std::shared_ptr<std::optional<HostTurn>> out) {
    QCoro::Task<HostTurn> running = host->run(std::move(request));
    *out = co_await running;
    co_return true;
}

// Member order matters here, since destruction runs in reverse. The directory is declared first
// because the preferences file and the harness home lie in it, and the scheduler comes before the
// server and the preferences, which are built from it.
class DeepseekHarnessHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        // Makes the harness home itself as well as the profile below it. The hint test relies on
        // this directory existing, in contrast to a sibling path that is not made.
        ASSERT_TRUE(QDir().mkpath(home() + "/profiles/web"));
        harness = std::make_unique<FakeHarness>(home());
        // The address is known once the fake harness exists, so the variable is set after it is
        // built and before a test makes a host.
        address = std::make_unique<ScopedHarnessEnv>("OSTREL_DSH_URL", harness->base().toString().toUtf8());
        dshHome = std::make_unique<ScopedHarnessEnv>("DSH_HOME", home().toUtf8());
        environment.insert("HOME", dir.path());
        environment.insert("PATH", "/usr/bin:/bin");
    }
    // Runs while the fixture's members are still alive, so the shutdown can still use the server
    // and scheduler that the instances were given.
    void TearDown() override { runTask(instances->shutdown()); }

    QString home() const { return dir.path() + "/dsh"; }
    // Hosts made in one test share the same instances and preferences. A change to the environment
    // has to be made before this call to reach the new host.
    DeepseekHarnessHost makeHost() {
        return DeepseekHarnessHost({.scheduler = scheduler,
                                    .instances = instances,
                                    .preferences = preferences,
                                    .environment = environment});
    }
    // The base request has no tool surface, no callbacks and no overrides; a test adds what it
    // needs. The 20 seconds are a ceiling for turns expected to end by themselves, and tests about
    // time-outs set a shorter one.
    HostRunRequest request(const QString& prompt = "hello") const {
        HostRunRequest r;
        r.workdir = dir.path();
        r.prompt = prompt;
        r.timeout = std::chrono::seconds(20);
        return r;
    }
    // Hands the raw token back through the pointer, which must not be null, so a test can later
    // match it with what the grant server logged.
    HostToolSurface grantFor(const QStringList& tools, QByteArray* token) {
        *token = grants.grant(tools);
        return HostToolSurface{.url = grants.url(), .token = QString::fromLatin1(*token), .allowedTools = tools};
    }
    // Keeps the order of the server's log and leaves out requests other than tool calls, such as
    // listings. Comparing the list therefore checks the number of calls, their order and which
    // grant each one used.
    QList<QByteArray> toolCallTokens() const {
        QList<QByteArray> tokens;
        for (const McpGrantRequest& logged : grants.requests())
            if (logged.method == "tools/call") tokens.append(logged.token);
        return tokens;
    }
    // Looks at the requests received so far. The archiving may arrive after the turn has returned
    // its answer, which is why the tests poll this instead of checking it once.
    bool archived(const QString& sessionId) const {
        for (const Json& payload : harness->payloadsOf("workspace.archiveSession"))
            if (jsonString(payload, "sessionId") == sessionId) return true;
        return false;
    }

    QTemporaryDir dir;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    LoopbackHttpServer server{{.maxBodyBytes = 8 * 1024 * 1024}, *scheduler};
    std::shared_ptr<DshInstances> instances = std::make_shared<DshInstances>(DshInstance::Deps{&server, scheduler});
    std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>(dir.path() + "/prefs.json", *scheduler);
    QProcessEnvironment environment;
    std::unique_ptr<FakeHarness> harness;
    std::unique_ptr<ScopedHarnessEnv> address;
    std::unique_ptr<ScopedHarnessEnv> dshHome;
    McpGrantServer grants;
};

TEST(DeepseekHarnessHostPureTest, body_and_approval_card) {
    HostRunRequest plain;
    plain.prompt = "do it";
    EXPECT_EQ(DeepseekHarnessHost::composeBody(plain), "do it");
    // A system prompt that is set but empty must give the same body as one that is unset, without
    // a leading blank line.
    plain.systemPrompt = "";
    EXPECT_EQ(DeepseekHarnessHost::composeBody(plain), "do it");
    plain.systemPrompt = "be brief";
    EXPECT_EQ(DeepseekHarnessHost::composeBody(plain), "be brief\n\ndo it");

    // The summary is the trimmed reason, while the details keep the reason untouched with its
    // spaces. The details also come out in a fixed order that differs from the input's, and the
    // unknown "extra" key is left out.
    const HostApprovalRequest full = DeepseekHarnessHost::approvalCard(
        Json{{"approvalId", "a1"}, {"reason", "  run ls  "}, {"extra", 1}, {"toolName", "Bash"}, {"callId", "c1"}});
    EXPECT_EQ(full.operation, "Bash");
    EXPECT_EQ(full.summary, "run ls");
    EXPECT_EQ(dumpJson(full.details.get()), R"({"toolName":"Bash","callId":"c1","reason":"  run ls  ","approvalId":"a1"})");
    // A reason made of spaces counts as none, and with no tool name either, both fields fall back
    // to the word "approval".
    const HostApprovalRequest bare = DeepseekHarnessHost::approvalCard(Json{{"reason", "   "}});
    EXPECT_EQ(bare.operation, "approval");
    EXPECT_EQ(bare.summary, "approval");
}

TEST_F(DeepseekHarnessHostTest, a_turn_replies_with_the_last_assistant_message_and_is_archived) {
    // The command holds two spaces between "ls" and "-la", and the activity expected below has
    // one, so this also covers the folding of whitespace.
    harness->script = [](const QString&) {
        return QList<Step>{Step::assistant("first"), Step::toolCallEvent("c1", "Bash", R"({"command":"ls  -la"})"),
                           Step::assistant("second"), Step::end("completed")};
    };
    DeepseekHarnessHost host = makeHost();
    HostRunRequest turn = request("what is here?");
    turn.systemPrompt = "be brief";
    QList<HostActivity> activities;
    turn.onActivity = [&activities](const HostActivity& activity) { activities.append(activity); };
    const HostTurn answer = runTask(host.run(turn));

    EXPECT_EQ(answer, (HostTurn{.text = "second", .sessionId = "s1"}));
    ASSERT_EQ(activities.size(), 1) << "a call without a result reports only its start";
    EXPECT_EQ(activities[0], (HostActivity{.id = "c1", .phase = HostActivityPhase::started, .command = "Bash ls -la"}));
    // The system prompt travels inside the single text block, joined by a blank line, and not as a
    // field of its own.
    const QList<Json> prompts = harness->payloadsOf("session.prompt");
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(dumpJson(prompts[0]),
              R"({"sessionId":"s1","mode":"queue","content":[{"type":"text","text":"be brief\n\nwhat is here?"}]})");
    EXPECT_EQ(harness->payloadsOf("session.selectModel").size(), 0) << "no override asked for";
    EXPECT_TRUE(QTest::qWaitFor([&] { return archived("s1"); }, 5000));
}

TEST_F(DeepseekHarnessHostTest, turn_outcomes_on_the_event_socket) {
    // This frame names a session other than the turn's. The first case expects a single answer,
    // the one to the question, so answering this frame as well would make the answer list one too
    // long.
    const Json foreignApproval{{"method", "approval/requested"},
                               {"rpcId", "foreign"},
                               {"payload", Json{{"sessionId", "elsewhere"}, {"approvalId", "x"}}}};
    const Json bashApproval{{"toolName", "Bash"}, {"approvalId", "a1"}, {"reason", "run ls"}};
    // One scripted conversation with all that must be seen from it: the turn's result, the answers
    // sent back and the number of event sockets opened.
    struct Case {
        const char* name;
        QList<Step> steps;
        std::optional<bool> ownerAllows;  // none: no onApproval at all
        // When false, the harness turns down the answer posted to it, which must end the turn even
        // though the owner had ruled.
        bool acceptResponses;
        HostTurn expected;
        /// The "result" of every answer the harness received, in order.
        QList<Json> answers;
        int sockets;
    };
    const Json rejected = dshOkResult(Json{{"sessionId", "s1"}, {"approvalId", "a1"}, {"outcome", "rejected"}});
    const Json allowed = dshOkResult(Json{{"sessionId", "s1"}, {"approvalId", "a1"}, {"outcome", "allowed-once"}});
    // In the failure cases partial text is dropped: "half" followed by an error end gives no text
    // at all. A lost socket is reopened if nothing had arrived on it, and just once: close,
    // reopen, close gives two sockets and "stream closed", while a close after "half" gives the
    // same failure with one socket.
    const QList<Case> cases = {
        {"another session's approval is ignored, a question refused",
         {Step::rawFrame(foreignApproval), Step::question(), Step::assistant("went on"), Step::end("completed")},
         true, true, {.text = "went on", .sessionId = "s1"}, {dshCancelledResult()}, 1},
        {"no onApproval rejects",
         {Step::approval(bashApproval), Step::assistant("after"), Step::end("completed")},
         std::nullopt, true, {.text = "after", .sessionId = "s1"}, {rejected}, 1},
        {"the owner allows once",
         {Step::approval(bashApproval), Step::assistant("after"), Step::end("completed")},
         true, true, {.text = "after", .sessionId = "s1"}, {allowed}, 1},
        {"an approval without id is not answered",
         {Step::approval(Json{{"toolName", "Bash"}}), Step::hold()},
         true, true,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: undelivered ruling: approval frame carried no approvalId"},
         {}, 1},
        {"a refused receipt ends the turn",
         {Step::approval(bashApproval), Step::hold()},
         false, false,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: undelivered ruling: approval/requested → stale request"},
         {rejected}, 1},
        {"an error end", {Step::assistant("half"), Step::end("error")}, true, true,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: error"}, {}, 1},
        {"an end without reason", {Step::end("")}, true, true,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: unknown"}, {}, 1},
        {"completed without text", {Step::end("completed")}, true, true, {.sessionId = "s1"}, {}, 1},
        {"a socket closed before any frame is reopened",
         {Step::closeSockets(), Step::awaitSocket(), Step::assistant("back"), Step::end("completed")}, true, true,
         {.text = "back", .sessionId = "s1"}, {}, 2},
        {"a socket closed after frames ends the turn", {Step::assistant("half"), Step::closeSockets(), Step::hold()}, true, true,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: stream closed"}, {}, 1},
        {"the socket is reopened once only",
         {Step::closeSockets(), Step::awaitSocket(), Step::closeSockets(), Step::hold()}, true, true,
         {.sessionId = "s1", .failure = HostTurnFailure::other, .detail = "turn ended: stream closed"}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The instances outlive a single case, so they are shut down before the harness they
        // talked to is replaced. The new harness numbers its sessions afresh, which is why each
        // case can expect "s1".
        runTask(instances->shutdown());
        harness = std::make_unique<FakeHarness>(home());
        // Assigning directly over the pointer would build the new scope first and destroy the old
        // one afterwards. Ending the old one here keeps its destructor from acting on the variable
        // after the new address is set.
        address.reset();
        address = std::make_unique<ScopedHarnessEnv>("OSTREL_DSH_URL", harness->base().toString().toUtf8());
        harness->acceptResponses = c.acceptResponses;
        const QList<Step> steps = c.steps;
        harness->script = [steps](const QString&) { return steps; };
        DeepseekHarnessHost host = makeHost();
        HostRunRequest turn = request();
        QList<HostApprovalRequest> cards;
        // Without a value the callback stays unset, which is a different path from an owner who
        // says no, although both send the same rejection.
        if (c.ownerAllows) {
            const bool allows = *c.ownerAllows;
            // The callback itself is a plain function that returns a task. The inner coroutine
            // takes the value as a parameter, which is copied into its frame; a capture would live
            // in the lambda object and could be gone when the coroutine resumes.
            turn.onApproval = [&cards, allows](HostApprovalRequest card) -> QCoro::Task<bool> {
                cards.append(card);
                return [](bool value) -> QCoro::Task<bool> { co_return value; }(allows);
            };
        }
        EXPECT_EQ(runTask(host.run(turn)), c.expected);
        QList<Json> answers;
        for (const Json& response : harness->responses()) answers.append(response.at("result"));
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(harness->socketsOpened(), c.sockets);
        // A turn that fails must cancel its session exactly once, even where the harness had
        // already reported the end, as with "error". A turn that completes must send no cancel,
        // with or without text.
        const bool failedOtherwise = c.expected.failure.has_value();
        EXPECT_EQ(harness->payloadsOf("session.cancel").size(), failedOtherwise ? 1 : 0);
        if (!cards.isEmpty()) {
            EXPECT_EQ(cards[0].operation, "Bash");
        }
        // Archiving is expected after failures too, so no case leaves its session listed.
        EXPECT_TRUE(QTest::qWaitFor([&] { return archived("s1"); }, 5000));
    }
}

TEST_F(DeepseekHarnessHostTest, time_out_and_stop_cancel_the_session_once_and_archive_it) {
    harness->script = [](const QString&) { return QList<Step>{Step::assistant("thinking"), Step::hold()}; };
    DeepseekHarnessHost host = makeHost();

    HostRunRequest slow = request();
    // Short enough to keep the test quick, yet the session has to exist by then, since the
    // expected result carries "s1". The text "thinking" that arrived before the time-out is not
    // returned.
    slow.timeout = std::chrono::milliseconds(800);
    EXPECT_EQ(runTask(host.run(slow)), (HostTurn{.sessionId = "s1", .failure = HostTurnFailure::timeout}));
    EXPECT_EQ(harness->payloadsOf("session.cancel").size(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return archived("s1"); }, 5000));

    HostCancelAction stop;
    HostRunRequest stopped = request();
    stopped.onCancelable = [&stop](HostCancelAction action) { stop = std::move(action); };
    // The task starts running when it is created, up to its first suspension, so the turn is under
    // way before anything awaits it.
    QCoro::Task<HostTurn> running = host.run(stopped);
    auto outcome = std::make_shared<std::optional<HostTurn>>();
    // Stores the result where the polling below can see it. The lambda captures nothing and takes
    // its state as parameters, because the lambda object is a temporary that is gone after this
    // statement while the coroutine goes on.
    auto capturing = [](QCoro::Task<HostTurn> task, std::shared_ptr<std::optional<HostTurn>> out) -> QCoro::Task<void> {
        *out = co_await std::move(task);
    }(std::move(running), outcome);
    // The stop must hit a turn that is really running, so the test waits for both the cancel
    // action and the prompt. The count is 2 because the timed-out turn sent the first one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stop && harness->payloadsOf("session.prompt").size() == 2; }, 10000));
    runTask(stop());
    runTask(stop());
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->has_value(); }, 10000));
    // A stop is reported as a failure of kind "other" with its own detail, which keeps it apart
    // from the time-out above, where there is no detail.
    EXPECT_EQ(**outcome, (HostTurn{.sessionId = "s2", .failure = HostTurnFailure::other, .detail = "turn ended: cancelled"}));
    EXPECT_EQ(harness->payloadsOf("session.cancel").size(), 2) << "one per turn: the second stop does nothing";
    EXPECT_TRUE(QTest::qWaitFor([&] { return archived("s2"); }, 5000));
}

TEST_F(DeepseekHarnessHostTest, model_override_is_sent_and_a_refusal_is_ignored) {
    DeepseekHarnessHost host = makeHost();
    HostRunRequest turn = request();
    // With just the effort asked for, the request still has to name a provider and a model, which
    // the host must fill in itself.
    turn.effort = "low";
    EXPECT_EQ(runTask(host.run(turn)).text, "done");
    ASSERT_EQ(harness->payloadsOf("session.selectModel").size(), 1);
    EXPECT_EQ(dumpJson(harness->payloadsOf("session.selectModel")[0]),
              R"({"sessionId":"s1","provider":"deepseek","model":"deepseek-chat","reasoningEffort":"low"})");

    // The refusal stays in force for the rest of the test. The turn is expected to go on and
    // finish normally.
    harness->results["session.selectModel"] = Json{{"ok", false}, {"error", Json{{"code", "no_such_model"}}}};
    turn.model = "nope";
    EXPECT_EQ(runTask(host.run(turn)).text, "done");

    // A reply that is formally a success but has no session id must fail the turn, and the result
    // then carries no session id either.
    harness->results["session.create"] = Json{{"ok", true}, {"value", Json::object()}};
    EXPECT_EQ(runTask(host.run(turn)),
              (HostTurn{.failure = HostTurnFailure::other, .detail = "session.create returned no sessionId"}));
    // The error here is a bare string and not an object. It is put into the detail as JSON, hence
    // the quotes around "busy".
    harness->results["session.create"] = Json{{"ok", false}, {"error", "busy"}};
    EXPECT_EQ(runTask(host.run(turn)), (HostTurn{.failure = HostTurnFailure::other, .detail = R"(dsh session.create: "busy")"}));
}

TEST_F(DeepseekHarnessHostTest, two_turns_with_tools_at_once_each_reach_their_own_grant) {
    // Both turns call the same tool, so the tool name cannot tell them apart; the tokens logged by
    // the grant server can.
    harness->script = [](const QString&) {
        return QList<Step>{Step::callTool("memory_write"), Step::end("completed")};
    };
    DeepseekHarnessHost host = makeHost();
    QByteArray first;
    QByteArray second;
    HostRunRequest a = request("a");
    a.toolSurface = grantFor({"memory_write"}, &first);
    HostRunRequest b = request("b");
    b.toolSurface = grantFor({"memory_write"}, &second);
    // Both turns are started before either is waited for. The first to start is expected to get
    // session "s1" and to make its tool call first, which is what the ordered token comparison
    // checks.
    QCoro::Task<HostTurn> runningA = host.run(a);
    QCoro::Task<HostTurn> runningB = host.run(b);
    const HostTurn answerA = runTask(std::move(runningA));
    const HostTurn answerB = runTask(std::move(runningB));

    EXPECT_EQ(answerA, (HostTurn{.text = "called memory_write", .sessionId = "s1"}));
    EXPECT_EQ(answerB, (HostTurn{.text = "called memory_write", .sessionId = "s2"}));
    EXPECT_EQ(toolCallTokens(), (QList<QByteArray>{first, second}));
    EXPECT_TRUE(harness->listedTools().contains("memory_write"));
}

TEST_F(DeepseekHarnessHostTest, a_turn_without_tools_runs_while_a_turn_with_tools_holds_the_relay) {
    const Json approval{{"toolName", "Bash"}, {"approvalId", "a1"}};
    // The prompt text picks the script, since both turns go to the same harness.
    harness->script = [approval](const QString& text) {
        if (text == "side") return QList<Step>{Step::assistant("side done"), Step::end("completed")};
        return QList<Step>{Step::approval(approval), Step::callTool("memory_write"), Step::end("completed")};
    };
    DeepseekHarnessHost host = makeHost();
    QByteArray token;
    HostRunRequest withTools = request("tools");
    withTools.toolSurface = grantFor({"memory_write"}, &token);
    auto side = std::make_shared<std::optional<HostTurn>>();
    const HostRunRequest sideTurn = request("side");
    // The pointer stays valid because the outer turn, and with it the side turn, is finished
    // before the host leaves scope. If the side turn waited for the relay, the two would block
    // each other until a time-out: the outer one waits for its approval, the inner one for the
    // outer.
    DeepseekHarnessHost* hostPtr = &host;
    // The owner's answer waits for a whole turn without tools, which must not queue behind this one.
    withTools.onApproval = [hostPtr, sideTurn, side](HostApprovalRequest) { return harnessSideTurn(hostPtr, sideTurn, side); };
    EXPECT_EQ(runTask(host.run(withTools)).text, "called memory_write");
    ASSERT_TRUE(side->has_value());
    EXPECT_EQ((*side)->text, "side done");
    // A single token shows that the side turn made no tool call of its own.
    EXPECT_EQ(toolCallTokens(), (QList<QByteArray>{token}));
}

TEST_F(DeepseekHarnessHostTest, a_turn_queued_behind_a_tool_turn_times_out_within_its_own_bound) {
    harness->script = [](const QString& text) {
        if (text == "late") return QList<Step>{Step::end("completed")};
        return QList<Step>{Step::hold()};
    };
    DeepseekHarnessHost host = makeHost();
    QByteArray token;
    HostRunRequest holder = request("hold");
    // A grant with an empty tool list is still a tool surface, so this turn takes the relay like
    // one with real tools.
    holder.toolSurface = grantFor({}, &token);
    holder.timeout = std::chrono::seconds(2);
    HostRunRequest late = request("late");
    late.toolSurface = holder.toolSurface;
    // Well below the holder's 2 seconds, so the waiting turn must run out while the relay is still
    // taken. If its clock started when its go came, it would complete instead, as its script ends
    // at once.
    late.timeout = std::chrono::milliseconds(300);
    // The order of these two starts decides who holds the relay and who queues.
    QCoro::Task<HostTurn> holding = host.run(holder);
    QCoro::Task<HostTurn> waiting = host.run(late);
    // The whole value is compared: a turn that never got a session must not report a session id.
    EXPECT_EQ(runTask(std::move(waiting)), kHostTurnTimedOut);
    EXPECT_EQ(runTask(std::move(holding)).failure, HostTurnFailure::timeout);
    // Counted once both turns are over: on a busy machine the holder may make its session after
    // the queued turn has already given up.
    EXPECT_EQ(harness->payloadsOf("session.create").size(), 1) << "no session was made for the turn that never got its go";
}

TEST_F(DeepseekHarnessHostTest, checkup_stages_and_probe) {
    DeepseekHarnessHost host = makeHost();
    auto probe = std::make_shared<GrantListingProbe>(grants);
    QList<HostCheckup> progress;
    // The callback collects each progress report; the first must be the all-pending state and the
    // last must equal the returned result.
    const HostCheckup passed = runTask(host.checkup([&progress](const HostCheckup& c) { progress.append(c); }, probe));
    EXPECT_EQ(passed.version, "0.9.1");
    EXPECT_EQ(passed.byKind(HostCheckKind::executable).detail, harness->base().toString());
    EXPECT_EQ(passed.byKind(HostCheckKind::login).status, HostCheckStatus::pass);
    EXPECT_EQ(passed.byKind(HostCheckKind::connectivity).status, HostCheckStatus::skipped);
    EXPECT_EQ(passed.byKind(HostCheckKind::roundTrip).status, HostCheckStatus::skipped);
    EXPECT_EQ(passed.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::pass) << "mounted through the relay";
    EXPECT_EQ(probe->trials, 1);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), HostCheckup::pending());
    EXPECT_EQ(progress.last(), passed);

    // An empty progress callback is allowed. The probe's count stays at 1, so the tool check of
    // this second run reuses what the first one established.
    runTask(host.checkup({}, probe));
    EXPECT_EQ(probe->trials, 1) << "a relay that already holds a listing needs no trial";
    EXPECT_EQ(runTask(host.probe()), (HostProbe{.state = HostProbeState::ready, .version = "0.9.1"}));

    // The list is not empty, but its one provider is inactive, and that must count as having none.
    harness->providers = Json{{"providers", Json::array({Json{{"id", "x"}, {"active", false}}})}};
    const HostCheckup noProvider = runTask(host.checkup({}, nullptr));
    EXPECT_EQ(noProvider.byKind(HostCheckKind::login),
              (HostCheck{.kind = HostCheckKind::login, .status = HostCheckStatus::fail,
                         .detail = "no active model provider (dsh Settings → Models)"}));
    EXPECT_EQ(noProvider.byKind(HostCheckKind::toolSurface).status, HostCheckStatus::skipped);
}

TEST_F(DeepseekHarnessHostTest, no_harness_gives_the_address_and_a_start_or_install_hint) {
    // The instances let go of the harness before it is destroyed, and after that the address is
    // pointed at a port where nothing is expected to listen.
    runTask(instances->shutdown());
    harness.reset();
    address.reset();
    address = std::make_unique<ScopedHarnessEnv>("OSTREL_DSH_URL", "http://127.0.0.1:1");
    QTemporaryDir elsewhere;
    const QString program = elsewhere.path() + "/dsh";
    QFile file(program);
    // Opening for writing creates an empty file. The picked path then exists, but it is no
    // runnable program, so the hint can rest on no more than the path.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char* name;
        QString dshHome;
        std::optional<QString> manual;
        HostCheckHint hint;
    };
    // The cases run from the strongest clue to none. A picked program gives a start command with
    // its path in quotes, so spaces in it do no harm; an existing harness home alone gives the npx
    // command; with neither, the hint is to install.
    const QList<Case> cases = {
        {"a picked program", "", program,
         {.kind = HostCheckHintKind::startHost, .command = '"' + program + "\" web", .subject = "DeepSeek Harness"}},
        {"only the harness home", home(), {},
         {.kind = HostCheckHintKind::startHost, .command = "npx @deepseek-ai/dsh web", .subject = "DeepSeek Harness"}},
        {"nothing", dir.path() + "/missing", {}, {.kind = HostCheckHintKind::install}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty entry stands for the missing directory, so the first case has the picked
        // program as its one clue. The variable must be set before the host is made.
        environment.insert("DSH_HOME", c.dshHome.isEmpty() ? dir.path() + "/missing" : c.dshHome);
        DeepseekHarnessHost host = makeHost();
        runTask(host.setManualExecutablePath(c.manual));
        const HostCheckup checkup = runTask(host.checkup({}, nullptr));
        EXPECT_EQ(checkup.byKind(HostCheckKind::executable),
                  (HostCheck{.kind = HostCheckKind::executable, .status = HostCheckStatus::fail,
                             .detail = "no dsh listening at http://127.0.0.1:1", .hint = c.hint}));
        EXPECT_EQ(checkup.byKind(HostCheckKind::login).status, HostCheckStatus::skipped);
    }
    // The environment still names the missing home from the last case, which also passed no picked
    // program. That is why the probe below expects "notInstalled" and not a host that merely needs
    // starting.
    DeepseekHarnessHost host = makeHost();
    EXPECT_EQ(runTask(host.run(request())),
              (HostTurn{.failure = HostTurnFailure::other, .detail = "no dsh listening at http://127.0.0.1:1"}));
    EXPECT_EQ(runTask(host.listModels()), std::nullopt);
    EXPECT_EQ(runTask(host.probe()).state, HostProbeState::notInstalled);
}

TEST_F(DeepseekHarnessHostTest, list_models_reads_the_catalogue_and_none_without_models) {
    DeepseekHarnessHost host = makeHost();
    EXPECT_EQ(runTask(host.listModels()), (DshModelCatalog{"medium", {"low", "medium"}, {"deepseek-chat"}}));
    // A group without models must give no catalogue at all, not one with an empty list, so callers
    // have a single case to handle.
    harness->models = Json{{"groups", Json::array({Json{{"models", Json::array()}}})}};
    EXPECT_EQ(runTask(host.listModels()), std::nullopt);
    // A refused request ends in the same empty result as an empty catalogue, without an error
    // reaching the caller.
    harness->results["llm.models"] = Json{{"ok", false}, {"error", "down"}};
    EXPECT_EQ(runTask(host.listModels()), std::nullopt);
}

}  // namespace
}  // namespace ostrel::test
