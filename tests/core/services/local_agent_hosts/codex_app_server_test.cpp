/*
 * Runs turns through the host's app-server path against a scripted fake and compares the returned
 * turn with what the fake logged. A test builds a request, lets runWith pick the fake's scenario
 * through the environment and block until the turn ends, then reads the log with received, calls
 * or loggedPids. Callbacks hand back what they saw through lists held by shared_ptr. Where a test
 * checks the log of one turn among several, it removes the file first so that earlier entries
 * don't count. The approval texts are tested directly on static functions, with no process.
 */
#include "app/core/services/local_agent/codex_app_server.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/codex_test_support.h"
#include "tests/support/mcp_grant_server.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

class CodexAppServerTest : public test::CodexHostFixture {
protected:
    /// A turn that may ask the owner: it goes through the app server.
    HostRunRequest request(HostApprovalCallback onApproval) {
        HostRunRequest r;
        r.workdir = workdir();
        r.prompt = "app prompt";
        // Shorter than the 60s that runWith waits, so a stuck turn meets its own limit before the
        // test's.
        r.timeout = 30s;
        r.onApproval = std::move(onApproval);
        return r;
    }

    // The captures live in the closure, not in the coroutine frame. That holds here because the
    // body never suspends, so both are used before the call returns.
    static HostApprovalCallback answering(bool answer, std::shared_ptr<QList<HostApprovalRequest>> asked) {
        return [answer, asked](HostApprovalRequest request) -> QCoro::Task<bool> {
            asked->push_back(std::move(request));
            co_return answer;
        };
    }

    // The local host pointer keeps the host alive until runTask has finished the turn.
    HostTurn runWith(const QString& scenario, HostRunRequest r, CodexBounds bounds = {}) {
        auto host = codex(test::CodexHostFixture::envWith({{"FAKE_CODEX_APPSERVER", scenario}}), bounds);
        return runTask(host->run(std::move(r)), 60s);
    }

    /// What the fake received, by method, in order.
    QStringList received() const {
        // The log mixes several kinds of entries, such as ran_command or answers. Those without a
        // recv field are skipped, so the client's answers to the server's own requests don't show
        // up in this list.
        QStringList methods;
        for (const Json& entry : logEntries())
            if (const std::optional<QString> method = jsonOptString(entry, "recv")) methods.push_back(*method);
        return methods;
    }
};

TEST_F(CodexAppServerTest, turn_end_to_end_with_a_command_approval) {
    test::McpGrantServer grants;
    const QByteArray token = grants.grant({"send_text"});
    auto asked = std::make_shared<QList<HostApprovalRequest>>();
    auto activities = std::make_shared<QList<HostActivity>>();
    HostRunRequest r = request(answering(true, asked));
    // The same token is looked up after the turn with listedWith, which ties the tool listing to
    // this run's grant.
    r.toolSurface = HostToolSurface{.url = grants.url(), .token = token, .allowedTools = {"send_text"}};
    r.onActivity = [activities](const HostActivity& a) { activities->push_back(a); };
    EXPECT_EQ(runWith("tools", r), (HostTurn{.text = "app reply", .sessionId = "th-app-1"}));

    // Comparing the whole list checks the order and also that no other method, such as
    // turn/interrupt, was sent.
    EXPECT_EQ(received(), (QStringList{"initialize", "initialized", "thread/start", "turn/start"}));
    ASSERT_EQ(asked->size(), 1);
    EXPECT_EQ(asked->at(0).operation, "shell_command");
    EXPECT_EQ(asked->at(0).summary, "wants to run: /bin/bash -lc 'ls -la && make'");
    bool ran = false;
    for (const Json& entry : logEntries()) ran = ran || jsonBool(entry, "ran_command");
    EXPECT_TRUE(ran) << "the command ran after the owner's yes";
    EXPECT_TRUE(grants.listedWith(token));
    ASSERT_GE(activities->size(), 2);
    // The activity shows the parts of the shell line one per line: "ls -la && make" inside bash
    // -lc becomes "ls -la\nmake". The approval summary above keeps the literal command, so the
    // owner agrees to what really runs.
    EXPECT_EQ(activities->at(0), (HostActivity{.id = "cmd1", .phase = HostActivityPhase::started,
                                               .command = "ls -la\nmake", .processId = "4242", .cwd = workdir(),
                                               .kind = "listFiles"}));
    // One app-server process and no exec call mean that the turn was served without the fallback.
    const QList<Json> servers = calls("app-server");
    ASSERT_EQ(servers.size(), 1);
    EXPECT_TRUE(calls("exec").isEmpty());
    for (const Json& entry : logEntries())
        if (jsonOptString(entry, "recv")) EXPECT_EQ(jsonString(entry, "jsonrpc"), "2.0");
    EXPECT_FALSE(processAlive(pid_t(jsonInt(servers[0], "pid").value_or(0))));
}

// The fake sends six requests and the owner is asked five times. Positions 0 to 4 match in both
// lists; the sixth request is answered without a question.
TEST_F(CodexAppServerTest, each_approval_gets_its_answer) {
    auto asked = std::make_shared<QList<HostApprovalRequest>>();
    EXPECT_EQ(runWith("approvals", request(answering(true, asked))).text, "app reply");
    QList<Json> answers;
    // Flattens the logged arrays in order, so that an index below is the position of the request.
    for (const Json& entry : logEntries())
        if (const Json* list = jsonArray(entry, "answers"))
            for (const Json& answer : *list) answers.push_back(answer);
    ASSERT_EQ(answers.size(), 6);
    EXPECT_EQ(dumpJson(answers[0]), R"({"decision":"accept"})");
    EXPECT_EQ(dumpJson(answers[2]), R"({"decision":"accept"})");
    // A permission request is not answered with a decision: a yes returns the permissions
    // themselves, limited to the turn. The refusal of the same method returns an empty set.
    EXPECT_EQ(dumpJson(answers[3]), R"({"scope":"turn","permissions":{"fs":["/etc"]}})");
    EXPECT_EQ(dumpJson(answers[4]), R"({"action":"accept","content":{}})");
    EXPECT_EQ(dumpJson(answers[5]), "{}") << "a request that is no approval gets an empty result";

    ASSERT_EQ(asked->size(), 5);
    EXPECT_EQ(asked->at(0).activityId, "cmd1") << "a command's question names the command reported as activity";
    EXPECT_EQ(asked->at(2).activityId, std::nullopt) << "a file change is no reported command";
    EXPECT_EQ(dumpJson(asked->at(0).details.get()),
              R"({"command":"/bin/bash -lc 'ls -la && make'","command_display":"ls -la\nmake","command_head":"make","cwd":"/w"})");
    // With no command in the request the summary falls back to a general sentence and the details
    // stay empty.
    EXPECT_EQ(asked->at(1).summary, "wants to run a command");
    EXPECT_EQ(dumpJson(asked->at(1).details.get()), "{}");
    EXPECT_EQ(asked->at(2).summary, "wants to read or write files outside the working directory");
    EXPECT_EQ(asked->at(3).operation, "file_permissions");
    EXPECT_EQ(asked->at(4).operation, "browse");
    EXPECT_EQ(asked->at(4).summary, "Allow this tool?");
}

TEST_F(CodexAppServerTest, a_command_left_running_past_its_turn_ends_with_the_server_and_is_reported_ended) {
    auto activities = std::make_shared<QList<HostActivity>>();
    HostRunRequest r = request(answering(true, std::make_shared<QList<HostApprovalRequest>>()));
    // The prompt matters: the same "reply" scenario answers "app reply" to the usual prompt, but
    // here it starts a child process and leaves it running.
    r.prompt = "start the dev server, left running";
    r.onActivity = [activities](const HostActivity& a) { activities->push_back(a); };
    EXPECT_EQ(runWith("reply", r).text, "it runs in the background");

    const QList<pid_t> left = loggedPids("left_child");
    ASSERT_EQ(left.size(), 1);
    EXPECT_FALSE(processAlive(left[0])) << "the server's tree went with it";
    // Exactly two activities: the start and one completion. The completion carries just the id and
    // the phase, so a consumer has to match it to the start by id.
    ASSERT_EQ(activities->size(), 2);
    EXPECT_EQ(activities->at(0).phase, HostActivityPhase::started);
    EXPECT_EQ(activities->at(1), (HostActivity{.id = "cmd-left", .phase = HostActivityPhase::completed}))
        << "a command that is gone is not left for the log to call unconfirmed";
}

TEST(CodexApprovalTexts, requests_and_refusals) {
    // Paths are trimmed and blank ones dropped: " /etc/hosts ", "" and "/tmp/x" give two lines.
    // They come from the item, while cwd comes from the request's parameters.
    const Json item = Json::parse(R"({"changes":[{"path":" /etc/hosts "},{"path":""},{"path":"/tmp/x"}]})");
    const HostApprovalRequest files =
        CodexAppServer::approvalRequestOf("item/fileChange/requestApproval", Json::parse(R"({"cwd":"/w"})"), &item);
    EXPECT_EQ(files.summary, "wants to write these files outside the working directory:\n/etc/hosts\n/tmp/x");
    EXPECT_EQ(dumpJson(files.details.get()), R"({"paths":"/etc/hosts\n/tmp/x","cwd":"/w"})");
    // The literal command is "ls" but the actions also list "rm -rf /", so no display command is
    // returned at all, not even the part that matches.
    const Json partial = Json::parse(R"({"command":"ls","commandActions":[{"command":"ls"},{"command":"rm -rf /"}]})");
    EXPECT_FALSE(CodexAppServer::innerCommandOf(partial)) << "a command not in the literal one hides the display";
    // These parameters hold no message, so the question is built from the server name.
    const HostApprovalRequest elicitation = CodexAppServer::approvalRequestOf(
        "mcpServer/elicitation/request", Json::parse(R"({"serverName":"files","_meta":{"origin":"o"}})"), nullptr);
    EXPECT_EQ(elicitation.summary, "Allow files?");
    // An unknown approval method still produces a question and names the method in it.
    EXPECT_EQ(CodexAppServer::approvalRequestOf("x/requestApproval", Json::object(), nullptr).summary,
              "wants to do something that needs your OK (x/requestApproval)");
    struct Case {
        const char* method;
        const char* refused;
    };
    // Each kind of request has its own shape for a no. The permission case gets {"a":1} as input
    // and must return none of it.
    for (const Case& c : {Case{"mcpServer/elicitation/request", R"({"action":"decline"})"},
                          Case{"item/permissions/requestApproval", R"({"scope":"turn","permissions":{}})"},
                          Case{"item/commandExecution/requestApproval", R"({"decision":"decline"})"}}) {
        EXPECT_EQ(dumpJson(CodexAppServer::approvalResultFor(c.method, Json::parse(R"({"permissions":{"a":1}})"), false)),
                  c.refused);
    }
}

TEST_F(CodexAppServerTest, refusals_without_or_with_a_failing_owner_callback) {
    // Finds the first logged answer to a server request: an entry with a result object and no recv
    // field. If there is none it returns an empty string, which can't equal "decline".
    const auto commandDecision = [this] {
        for (const Json& entry : logEntries())
            if (!jsonOptString(entry, "recv") && jsonObject(entry, "result"))
                return jsonString(*jsonObject(entry, "result"), "decision");
        return QString();
    };
    HostApprovalCallback failing = [](HostApprovalRequest) -> QCoro::Task<bool> {
        throw std::runtime_error("card went away");
        // Never reached, but it makes the lambda a coroutine. The exception is therefore stored in
        // the task and comes out where the host awaits it, not at the call. The host has to treat
        // it as a no and still finish the turn.
        co_return true;
    };
    EXPECT_EQ(runWith("reply", request(failing)).text, "app reply");
    EXPECT_EQ(commandDecision(), "decline");

    QFile::remove(logPath());
    auto asked = std::make_shared<QList<HostApprovalRequest>>();
    // This owner would say yes, yet the unknown request must not reach the callback and the turn
    // must still end with a reply.
    EXPECT_EQ(runWith("unknown-request", request(answering(true, asked))).text, "app reply");
    EXPECT_TRUE(asked->isEmpty());
}

TEST_F(CodexAppServerTest, stop_twice_sends_one_interrupt) {
    auto host = codex(test::CodexHostFixture::envWith({{"FAKE_CODEX_APPSERVER", "stop"}}));
    auto action = std::make_shared<HostCancelAction>();
    HostRunRequest r = request(answering(true, std::make_shared<QList<HostApprovalRequest>>()));
    // The host hands over the cancel action while the turn is running, so the test has to wait for
    // it before it can stop anything.
    r.onCancelable = [action](HostCancelAction cancel) { *action = std::move(cancel); };
    auto turn = std::make_shared<std::optional<HostTurn>>();
    // The task and the target are parameters, not captures: the lambda is a temporary that is gone
    // after this statement, while parameters are kept in the coroutine frame until the turn ends.
    auto running = [](QCoro::Task<HostTurn> task, std::shared_ptr<std::optional<HostTurn>> into) -> QCoro::Task<void> {
        *into = co_await std::move(task);
    }(host->run(r), turn);
    ASSERT_TRUE(test::waitUntil([&] { return bool(*action); }, 20s));
    auto first = (*action)();
    // Called before the first stop has been awaited, so the two may overlap. Both tasks must
    // finish, though a single interrupt is sent.
    auto second = (*action)();
    runTask(std::move(first), 10s);
    runTask(std::move(second), 10s);
    ASSERT_TRUE(test::waitUntil([&] { return turn->has_value(); }, 20s));
    runTask(std::move(running), 1s);
    EXPECT_EQ(**turn, (HostTurn{.sessionId = "th-app-1", .failure = HostTurnFailure::other,
                                .detail = "interrupted by owner"}));
    EXPECT_EQ(received().count("turn/interrupt"), 1);
}

TEST_F(CodexAppServerTest, endings_without_a_reply) {
    auto asked = std::make_shared<QList<HostApprovalRequest>>();
    struct Case {
        const char* scenario;
        HostTurn expected;
    };
    // All cases keep the session id, since the thread had started before the turn failed. A crash
    // detail joins the exit code with the error lines, separated by " | ". A 401 is the one ending
    // reported as notLoggedIn.
    const QList<Case> cases = {
        {"turn-error", {.sessionId = "th-app-1", .failure = HostTurnFailure::other, .detail = "model is not supported"}},
        {"crash",
         {.sessionId = "th-app-1",
          .failure = HostTurnFailure::other,
          .detail = "exited with code 2: panic: fake app-server crash | backtrace line"}},
        {"killed", {.sessionId = "th-app-1", .failure = HostTurnFailure::other, .detail = "ended by signal 9 (SIGKILL)"}},
        {"commentary", {.sessionId = "th-app-1", .failure = HostTurnFailure::other}},
        {"unauthorized",
         {.sessionId = "th-app-1",
          .failure = HostTurnFailure::notLoggedIn,
          .detail = "unexpected status 401 Unauthorized: Missing bearer or basic authentication in header"}},
    };
    for (const Case& c : cases) {
        // Without this, an exec call logged by an earlier case would count against the current
        // one.
        QFile::remove(logPath());
        HostRunRequest r = request(answering(true, asked));
        // Longer than runWith waits, so an expired turn limit can't pass for one of these endings.
        r.timeout = 120s;
        EXPECT_EQ(runWith(c.scenario, r), c.expected) << c.scenario;
        EXPECT_TRUE(calls("exec").isEmpty()) << c.scenario << ": nothing falls back once the turn started";
    }
}

TEST_F(CodexAppServerTest, unanswered_initialize_falls_back_to_exec_and_resume_uses_thread_resume) {
    CodexBounds shortHandshake;
    // The fake never answers initialize here, so a short limit brings the fallback quickly. The
    // session id th-exec-1 shows that the reply came from exec.
    shortHandshake.appServerHandshake = 1s;
    HostRunRequest r = request(answering(true, std::make_shared<QList<HostApprovalRequest>>()));
    EXPECT_EQ(runWith("no-init", r, shortHandshake), (HostTurn{.text = "final reply", .sessionId = "th-exec-1"}));
    EXPECT_EQ(calls("exec").size(), 1);

    // Clears the first turn's entries, so thread/resume can only come from the second one, which
    // runs with the default bounds.
    QFile::remove(logPath());
    r.resumeSessionId = "th-old";
    EXPECT_EQ(runWith("reply", r).sessionId, "th-old");
    EXPECT_TRUE(received().contains("thread/resume"));
}

}  // namespace
}  // namespace ostrel
