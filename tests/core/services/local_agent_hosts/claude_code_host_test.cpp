/*
 * Tests ClaudeCodeHost at two levels. The static functions that build arguments and environment,
 * read activity lines and classify probe results are called directly with tables of cases. Whole
 * turns and probes run a scripted program, fake_claude.py, installed as "claude"; environment
 * variables hand it a scenario and a log path, and the tests read the log back to learn which
 * processes ran and what they were given. A turn that has to be stopped or killed midway is
 * started first and parks its result behind a shared pointer, while the test polls with waitUntil
 * before it acts.
 */
#include "app/l10n/app_localizations.h"
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/host_test_support.h"
#include "tests/support/mcp_grant_server.h"

#include <QFileInfo>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

class ClaudeCodeHostTest : public test::ProgramHostFixture {
protected:
    // A host takes its environment when it is built, so each scenario needs a host of its own. The
    // extra variables go in last and win over those of the app and the fixture.
    std::shared_ptr<ClaudeCodeHost> host(const QString& scenario, QProcessEnvironment extra = {},
                                         ClaudeCodeBounds bounds = {}) {
        QProcessEnvironment env = appEnvironment();
        env.insert(QStringLiteral("FAKE_CLAUDE_LOG"), logPath());
        env.insert(QStringLiteral("FAKE_CLAUDE_SCENARIO"), scenario);
        for (const QString& name : extra.keys()) env.insert(name, extra.value(name));
        return std::make_shared<ClaudeCodeHost>(ClaudeCodeHost::Options{
            .scheduler = scheduler, .proxyEnv = proxyCapture(), .appEnvironment = env, .bounds = bounds});
    }

    HostRunRequest request() const {
        HostRunRequest r;
        r.workdir = workdir();
        r.prompt = QStringLiteral("hello agent");
        r.timeout = 30s;
        return r;
    }

    // The 60 s limit lies above the 30 s that request() sets, so a hanging program is ended by the
    // host's own timeout and not by runTask's.
    HostTurn runTurn(ClaudeCodeHost& h, HostRunRequest r) { return runTask(h.run(std::move(r)), 60s); }

    /// A turn of the long-command scenario under way: every process of it carries `marker`.
    struct LongTurn {
        QByteArray marker;
        // The cancel callback and the coroutine write here after startLongTurn has returned and
        // the struct has been moved, so both targets live behind shared pointers and not in the
        // struct itself.
        std::shared_ptr<HostCancelAction> action = std::make_shared<HostCancelAction>();
        std::shared_ptr<std::optional<HostTurn>> result = std::make_shared<std::optional<HostTurn>>();
        // Has to be kept until the result has arrived; the tests then run it to its end with
        // runTask.
        QCoro::Task<void> waiting;
    };
    /// Starts it and waits until the program, the command's shell and its sleep run.
    LongTurn startLongTurn(const QString& name) {
        installFake("fake_claude.py", "claude");
        LongTurn turn;
        // The test's own pid makes the mark unique, so processes of another run on the same
        // machine are not counted.
        const QString mark = name + u'-' + QString::number(::getpid());
        // This is the NAME=value form a variable has in a process's environment. Children inherit
        // it, so the marker finds them even when they have left the program's process group.
        turn.marker = "OSTREL_TREE_MARK=" + mark.toLatin1();
        QProcessEnvironment extra;
        extra.insert("OSTREL_TREE_MARK", mark);
        auto h = host("long-command", extra);
        HostRunRequest r = request();
        // Long enough that the timeout cannot end the turn before the test stops or kills it.
        r.timeout = 120s;
        r.onCancelable = [action = turn.action](HostCancelAction cancel) { *action = std::move(cancel); };
        // The values are passed as parameters, not captured. Captures live in the lambda object,
        // which is gone at the end of this statement, while parameters are kept in the coroutine
        // frame. The host pointer in that frame also keeps the host alive for the length of the
        // turn.
        turn.waiting = [](std::shared_ptr<ClaudeCodeHost> h, HostRunRequest r,
                          std::shared_ptr<std::optional<HostTurn>> into) -> QCoro::Task<void> {
            auto running = h->run(std::move(r));
            *into = co_await std::move(running);
        }(h, std::move(r), turn.result);
        // Three processes are the program, the shell and the sleep. EXPECT is used because ASSERT
        // cannot leave a function that returns a value.
        EXPECT_TRUE(test::waitUntil([&] { return test::processesWithMarker(turn.marker).size() >= 3; }, 30s));
        return turn;
    }
};

// Address and token are fixed so that the configuration text can be compared character for
// character.
HostToolSurface surfaceWith(QStringList tools) {
    return HostToolSurface{.url = QUrl("http://127.0.0.1:4100/mcp"), .token = "tok", .allowedTools = std::move(tools)};
}

TEST(ClaudeCodeArgs, turn_arguments) {
    // These arguments open every command line; a case states only what must follow them.
    const QStringList fixed = {"-p", "--output-format", "stream-json", "--verbose", "--permission-mode",
                               "acceptEdits", "--setting-sources", "project"};
    struct Case {
        const char* name;
        std::function<void(HostRunRequest&)> edit;
        QStringList tail;
    };
    const QList<Case> cases = {
        {"bare", [](HostRunRequest&) {}, {}},
        {"empty tool list gives no tool server", [](HostRunRequest& r) { r.toolSurface = surfaceWith({}); }, {}},
        {"empty model and effort are left out",
         [](HostRunRequest& r) {
             // Set but empty values must not leave a flag behind with an empty argument after it.
             r.model = "";
             r.effort = "";
             r.systemPrompt = "";
         },
         {}},
        {"owner capabilities",
         [](HostRunRequest& r) {
             // The app's tools are listed under the prefix of its server, and the owner flag adds
             // --chrome and the browser's entry to the same comma-separated list. Requests for
             // permission go to a tool of the app's server too.
             r.allowOwnerCapabilities = true;
             r.toolSurface = surfaceWith({"send_text", "read_page"});
         },
         {"--chrome", "--mcp-config", "/cfg.json", "--strict-mcp-config", "--allowedTools",
          "mcp__ostrel__send_text,mcp__ostrel__read_page,mcp__claude-in-chrome", "--permission-prompt-tool",
          "mcp__ostrel__owner_permission"}},
        {"everything in order, two files of one folder give one folder",
         [](HostRunRequest& r) {
             r.model = "opus";
             r.effort = "high";
             r.resumeSessionId = "s1";
             r.systemPrompt = "be brief";
             r.workspaceDir = "/w/ostrel";
             // The parent folders are /in, /other and /in. The repeat is dropped and the order of
             // first appearance is kept, so the arguments are the same for the same request.
             r.readablePaths = {"/in/a.png", "/other/c.txt", "/in/b.png"};
         },
         {"--model", "opus", "--effort", "high", "--resume", "s1", "--append-system-prompt", "be brief",
          "--plugin-dir", "/w/ostrel", "--add-dir", "/in", "--add-dir", "/other"}},
    };
    for (const Case& c : cases) {
        HostRunRequest r;
        c.edit(r);
        EXPECT_EQ(ClaudeCodeHost::runArgs(r, "/cfg.json"), fixed + c.tail) << c.name;
    }
    const HostToolSurface surface = surfaceWith({"a"});
    // Compared as text, so the order of the keys counts as well.
    EXPECT_EQ(ClaudeCodeHost::mcpConfigJson(surface),
              R"({"mcpServers":{"ostrel":{"type":"http","url":"http://127.0.0.1:4100/mcp","headers":{"Authorization":"Bearer tok"}}}})");
}

TEST(ClaudeCodeArgs, child_environment) {
    QProcessEnvironment parent;
    // The empty entry between the two colons is dropped, since in a PATH it would mean the current
    // folder, and the Homebrew folder is put in front.
    parent.insert("PATH", "/usr/bin::/usr/local/bin");
    // USER and LOGNAME are missing from the parent and are taken from the last part of HOME; the
    // trailing slash must not turn that into an empty name.
    parent.insert("HOME", "/home/ann/");
    parent.insert("ANTHROPIC_API_KEY", "secret");
    parent.insert("claudecode", "1");
    parent.insert("HTTPS_PROXY", "http://kept:1");
    // Captured proxy values only fill gaps: HTTPS_PROXY keeps the parent's value and NO_PROXY is
    // added. The 150 seconds are written as 150000 milliseconds.
    const QProcessEnvironment env = ClaudeCodeHost::buildChildEnv(
        parent, {{"HTTPS_PROXY", "http://captured:2"}, {"NO_PROXY", "localhost"}}, 150s);
    EXPECT_FALSE(env.contains("ANTHROPIC_API_KEY"));
    EXPECT_FALSE(env.contains("claudecode")) << "names are compared upper-cased";
    EXPECT_EQ(env.value("PATH"), "/opt/homebrew/bin:/usr/bin:/usr/local/bin");
    EXPECT_EQ(env.value("USER"), "ann");
    EXPECT_EQ(env.value("LOGNAME"), "ann");
    EXPECT_EQ(env.value("HTTPS_PROXY"), "http://kept:1");
    EXPECT_EQ(env.value("NO_PROXY"), "localhost");
    EXPECT_EQ(env.value("MCP_TOOL_TIMEOUT"), "150000");
    EXPECT_FALSE(ClaudeCodeHost::buildChildEnv(parent, {}, std::nullopt).contains("MCP_TOOL_TIMEOUT"));
}

TEST(ClaudeCodeActivity, lines_of_a_turn) {
    struct Case {
        const char* name;
        QStringList lines;
        // The name of the app's own tool server, whose calls are left out of the report. Without a
        // value there is no such server, and the same call is reported like any other.
        std::optional<QString> server;
        QList<HostActivity> expected;
    };
    using P = HostActivityPhase;
    // A result line carries just the id of its call, so a completed activity has no command or
    // kind, and the reader has to match it to its start by id.
    const QList<Case> cases = {
        {"Read with its path, then its result",
         {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/a/b.txt"}}]}})",
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t1","is_error":true}]}})"},
         "ostrel",
         {{.id = "t1", .phase = P::started, .command = "Read /a/b.txt", .kind = "Read"},
          {.id = "t1", .phase = P::completed, .isError = true}}},
        {"the app's own tool is not reported",
         {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"mcp__ostrel__send_image","input":{}}]}})"},
         "ostrel",
         {}},
        {"without a tool surface it is",
         {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t2","name":"mcp__ostrel__send_image","input":{}}]}})"},
         std::nullopt,
         {{.id = "t2", .phase = P::started, .command = "mcp__ostrel__send_image", .kind = "mcp__ostrel__send_image"}}},
        {"a background task completes on its notification, not its result",
         {R"({"type":"system","subtype":"task_started","tool_use_id":"bg"})",
          R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"bg"}]}})",
          R"({"type":"system","subtype":"task_notification","tool_use_id":"bg","status":"completed"})"},
         "ostrel",
         {{.id = "bg", .phase = P::completed}}},
        {"command wins; Bash alone; blocks without id and broken lines skipped",
         {R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"c","name":"Bash","input":{"command":"ls -l"}},{"type":"tool_use","id":"d","name":"Bash"},{"type":"tool_use","name":"Read"}]}})",
          "{broken", "plain text", R"({"type":"assistant","message":"not an object"})"},
         "ostrel",
         {{.id = "c", .phase = P::started, .command = "ls -l", .kind = "Bash"},
          {.id = "d", .phase = P::started, .command = "Bash", .kind = "Bash"}}},
    };
    for (const Case& c : cases) {
        // Carries what one line leaves for the next and starts empty for each case. After
        // task_started for "bg" the tool result is held back, because it only says that the task
        // was launched; the notification then reports the completion.
        QSet<QString> pending;
        QList<HostActivity> got;
        for (const QString& line : c.lines) got += ClaudeCodeHost::parseActivityLine(line, pending, c.server);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(ClaudeCodeHostTest, turn_classification_from_the_fake) {
    struct Case {
        const char* scenario;
        HostTurn expected;
    };
    // A failed turn keeps the session id when the program had given one, as in is-error and crash;
    // no-result has none to keep. Noise around a proper reply, as in garbage, does not spoil the
    // turn.
    const QList<Case> cases = {
        {"reply", {.text = "hello from fake", .sessionId = "sess-fake-1"}},
        {"is-error", {.sessionId = "sess-fake-1", .failure = HostTurnFailure::other, .detail = "API Error: overloaded"}},
        {"no-result", {.failure = HostTurnFailure::other, .detail = "something odd happened"}},
        {"signed-out", {.sessionId = "sess-fake-1", .failure = HostTurnFailure::notLoggedIn}},
        {"crash", {.sessionId = "sess-fake-1", .failure = HostTurnFailure::other, .detail = "fatal: the fake crashed"}},
        {"garbage", {.text = "reply after garbage", .sessionId = "sess-fake-1"}},
    };
    installFake("fake_claude.py", "claude");
    for (const Case& c : cases) EXPECT_EQ(runTurn(*host(c.scenario), request()), c.expected) << c.scenario;
}

TEST_F(ClaudeCodeHostTest, a_hanging_turn_times_out_and_its_grandchild_goes_too) {
    installFake("fake_claude.py", "claude");
    HostRunRequest r = request();
    // Short enough for a test, yet it must leave the program time to start its grandchild and log
    // it, or the count below fails.
    r.timeout = 1500ms;
    // The whole value is compared, so a timed-out turn carries no text and no session id.
    EXPECT_EQ(runTurn(*host("hang"), r), kHostTurnTimedOut);
    const QList<pid_t> grandchildren = loggedPids("grandchild");
    ASSERT_EQ(grandchildren.size(), 1);
    // Polled because a killed process can stay visible for a moment until it is reaped.
    EXPECT_TRUE(test::waitUntil([&] { return !processAlive(grandchildren[0]); }, 10s));
}

TEST_F(ClaudeCodeHostTest, stop_kills_the_group_and_classifies_what_came) {
    installFake("fake_claude.py", "claude");
    auto h = host("stop");
    HostRunRequest r = request();
    r.timeout = 60s;
    auto action = std::make_shared<HostCancelAction>();
    auto activities = std::make_shared<QList<HostActivity>>();
    r.onCancelable = [action](HostCancelAction cancel) { *action = std::move(cancel); };
    r.onActivity = [activities](const HostActivity& activity) { activities->push_back(activity); };
    auto running = h->run(std::move(r));
    auto turn = std::make_shared<std::optional<HostTurn>>();
    // Takes its values as parameters for the same reason as in startLongTurn: they must outlive
    // the lambda object.
    auto waiting = [](QCoro::Task<HostTurn> task, std::shared_ptr<std::optional<HostTurn>> into) -> QCoro::Task<void> {
        *into = co_await std::move(task);
    }(std::move(running), turn);
    // Waits for both the first activity and the cancel action. The stop then arrives in the middle
    // of a command, and calling an empty function is ruled out.
    ASSERT_TRUE(test::waitUntil([&] { return !activities->isEmpty() && bool(*action); }, 20s));
    EXPECT_EQ(activities->first().command, "make");
    runTask((*action)(), 10s);
    ASSERT_TRUE(test::waitUntil([&] { return turn->has_value(); }, 10s));
    runTask(std::move(waiting), 1s);
    EXPECT_EQ(turn->value().failure, HostTurnFailure::other);
    for (const pid_t pid : loggedPids("pid")) EXPECT_FALSE(processAlive(pid));
    runTask((*action)(), 5s);  // a late second stop does nothing
}

TEST_F(ClaudeCodeHostTest, stop_ends_the_commands_the_program_started_in_sessions_of_their_own) {
    LongTurn turn = startLongTurn("claude-stop");
    ASSERT_TRUE(test::waitUntil([&] { return bool(*turn.action); }, 30s));

    runTask((*turn.action)(), 20s);
    // Checked at once, without polling, because a completed stop promises that nothing is left.
    // The search goes by marker, so it also sees commands that a signal to the program's group
    // alone would miss.
    EXPECT_TRUE(test::processesWithMarker(turn.marker).isEmpty()) << "the stop completed before everything was gone";
    ASSERT_TRUE(test::waitUntil([&] { return turn.result->has_value(); }, 10s));
    runTask(std::move(turn.waiting), 1s);
    EXPECT_EQ(turn.result->value().failure, HostTurnFailure::other);
    EXPECT_TRUE(loggedPids("model_request").isEmpty()) << "the program went on after its stop";
}

TEST_F(ClaudeCodeHostTest, a_killed_program_is_told_by_its_signal_and_its_commands_go_with_it) {
    LongTurn turn = startLongTurn("claude-kill");
    const QList<pid_t> program = loggedPids("program");
    ASSERT_EQ(program.size(), 1);
    // The signal comes from outside and not through the cancel action, so the host has to find out
    // from the way the program ended.
    ASSERT_EQ(::kill(program[0], SIGKILL), 0);

    ASSERT_TRUE(test::waitUntil([&] { return turn.result->has_value(); }, 30s));
    runTask(std::move(turn.waiting), 1s);
    const HostTurn& ended = turn.result->value();
    EXPECT_EQ(ended.failure, HostTurnFailure::other);
    EXPECT_EQ(ended.detail, "ended by signal 9 (SIGKILL)") << "not its start-up record";
    // Polled here, unlike after a stop: the turn's result may arrive before the last command is
    // gone.
    EXPECT_TRUE(test::waitUntil([&] { return test::processesWithMarker(turn.marker).isEmpty(); }, 30s))
        << "the killed program's command lives on";
}

TEST_F(ClaudeCodeHostTest, tool_surface_turn_end_to_end) {
    installFake("fake_claude.py", "claude");
    test::McpGrantServer grants;
    // A real server with a real grant, so the turn succeeds only if the address and token reach
    // the program and work there.
    const QByteArray token = grants.grant({"send_text", "send_image"});
    QProcessEnvironment extra;
    // Three variables with different fates: the key and the outer session id must not reach the
    // program, while the app's own proxy has to win over the captured one.
    extra.insert("ANTHROPIC_API_KEY", "app-key");
    extra.insert("CLAUDE_CODE_SESSION_ID", "outer");
    extra.insert("HTTPS_PROXY", "http://kept.example:3128");
    auto h = host("tool-surface", extra);
    HostRunRequest r = request();
    r.toolSurface = HostToolSurface{.url = grants.url(), .token = token, .allowedTools = {"send_text", "send_image"}};
    r.onActivity = [](const HostActivity&) {};
    const HostTurn turn = runTurn(*h, r);
    EXPECT_EQ(turn, (HostTurn{.text = "hello from fake", .sessionId = "sess-fake-1"}));

    const QList<Json> entries = logEntries();
    // One entry means that a turn starts the program exactly once.
    ASSERT_EQ(entries.size(), 1);
    const Json& entry = entries[0];
    const QStringList names = jsonStringList(entry, "env");
    EXPECT_FALSE(names.contains("ANTHROPIC_API_KEY"));
    EXPECT_FALSE(names.contains("CLAUDE_CODE_SESSION_ID"));
    EXPECT_TRUE(names.contains("HTTP_PROXY")) << "the captured proxy fills what the app lacks";
    EXPECT_EQ(jsonString(entry, "HTTPS_PROXY"), "http://kept.example:3128");
    EXPECT_EQ(jsonString(entry, "MCP_TOOL_TIMEOUT"), "150000");
    EXPECT_EQ(jsonString(entry, "stdin"), "hello agent");
    EXPECT_EQ(jsonString(entry, "cwd"), workdir());
    // The file holds the token, so only its owner may read it. "0o600" is the way Python writes
    // the octal mode.
    EXPECT_EQ(jsonString(entry, "mcp_config_mode"), "0o600");
    // Other users of the machine may be able to see command lines, which is why the token travels
    // in the file.
    EXPECT_FALSE(jsonBool(entry, "token_in_cmdline"));
    // The list the program got from the server: the two granted tools, followed by the one that
    // answers permission requests.
    EXPECT_EQ(jsonStringList(entry, "tools"), (QStringList{"send_text", "send_image", "owner_permission"}));
    EXPECT_EQ(jsonString(entry, "call_text"), "called send_text");

    const QStringList argv = jsonStringList(entry, "argv");
    const qsizetype at = argv.indexOf("--mcp-config");
    // Stops the test here, because with -1 the lines below would look at the first argument and
    // not at the path.
    ASSERT_GE(at, 0);
    EXPECT_TRUE(argv[at + 1].startsWith(AppPaths::privateTempDir()));
    EXPECT_FALSE(QFileInfo::exists(argv[at + 1])) << "the configuration is removed when the turn ends";
    // Seen from the server's side: the tool list was asked for with this very token.
    EXPECT_TRUE(grants.listedWith(token));
    for (const pid_t pid : loggedPids("pid")) EXPECT_FALSE(processAlive(pid));
}

TEST_F(ClaudeCodeHostTest, turn_reports_activity_and_missing_things) {
    installFake("fake_claude.py", "claude");
    auto activities = std::make_shared<QList<HostActivity>>();
    HostRunRequest r = request();
    r.toolSurface = surfaceWith({"send_image"});
    r.toolSurface->url = QUrl("http://127.0.0.1:1/mcp");
    r.onActivity = [activities](const HostActivity& activity) { activities->push_back(activity); };
    EXPECT_EQ(runTurn(*host("tools"), r).text, "done with tools");
    QStringList seen;
    // Flattened to text so that order, phase and command are compared in a single list.
    for (const HostActivity& a : *activities)
        seen.push_back(a.id + (a.phase == HostActivityPhase::started ? QString(" started " + a.command.value_or("")) : QString(" done")));
    EXPECT_EQ(seen, (QStringList{"t1 started Read /tmp/a.txt", "t1 done", "t2 done", "t3 started sleep 5 &", "t3 done"}))
        << "the app's own tool call is not started; its result carries no name";

    HostRunRequest missing = request();
    // Only the folder is missing here, as the program is still installed. The program is removed
    // afterwards, so each failure is tested on its own.
    missing.workdir = workdir() + "/gone";
    EXPECT_EQ(runTurn(*host("reply"), missing).detail, "directory not found: " + missing.workdir);
    QFile::remove(home.filePath(".local/bin/claude"));
    EXPECT_EQ(runTurn(*host("reply"), request()).detail,
              activeAppLocalizations().localAgentFailureProgramNotFound(QStringLiteral("Claude Code")));
}

TEST_F(ClaudeCodeHostTest, staged_probe) {
    installFake("fake_claude.py", "claude");
    ClaudeCodeBounds shortVersion;
    // Shortens the version check alone, so the hanging program fails the probe after 1.5 seconds.
    shortVersion.version = 1500ms;
    QProcessEnvironment hang;
    hang.insert("FAKE_CLAUDE_VERSION", "hang");
    EXPECT_EQ(runTask(host("reply", hang, shortVersion)->probe(), 30s),
              (HostProbe{.state = HostProbeState::failed, .detail = "claude --version: timed out"}));
    loggedPids("pid");

    QProcessEnvironment signedOut;
    signedOut.insert("FAKE_CLAUDE_LOGGED_IN", "0");
    const HostProbe needsLogin = runTask(host("reply", signedOut)->probe(), 30s);
    EXPECT_EQ(needsLogin.state, HostProbeState::needsLogin);
    // The version is known although the sign-in check failed, so a probe that stops early keeps
    // what it has learned.
    EXPECT_EQ(needsLogin.version, "2.1.3");

    // Starts the log afresh, so that the number of runs counted in the callback belongs to this
    // probe only.
    QFile::remove(logPath());
    QStringList order;
    // Called in the middle of the probe. Two runs are logged by then, the version and the sign-in
    // check; the trial is the third, which is why it is found as entries[2].
    const HostProbe ready = runTask(host("reply")->probeStaged([&](const QString& version) {
        order.push_back("version " + version + " after " + QString::number(logEntries().size()) + " runs");
    }), 30s);
    EXPECT_EQ(ready, (HostProbe{.state = HostProbeState::ready, .version = "2.1.3"}));
    EXPECT_EQ(order, QStringList{"version 2.1.3 after 2 runs"}) << "the version comes before the trial";
    const QList<Json> entries = logEntries();
    ASSERT_EQ(entries.size(), 3);
    const QString trialFolder = jsonString(entries[2], "cwd");
    EXPECT_TRUE(trialFolder.startsWith(AppPaths::privateTempDir() + "/")) << trialFolder.toStdString();
    EXPECT_FALSE(QFileInfo::exists(trialFolder)) << "the trial folder is removed afterwards";
    EXPECT_EQ(jsonString(entries[2], "stdin"), "reply with exactly: ok");

    QFile::remove(home.filePath(".local/bin/claude"));
    // With the program removed the answer is "not installed", which is kept apart from a probe
    // that failed.
    EXPECT_EQ(runTask(host("reply")->probe(), 30s), kHostProbeNotInstalled);
}

TEST(ClaudeCodeClassification, probe_trial_and_sign_in_texts) {
    EXPECT_TRUE(ClaudeCodeHost::isLoggedOut(R"({"loggedIn": false})"));
    // A JSON answer is decided by its loggedIn field, even when another field contains a word that
    // would count as signed out in plain text. Only text that is not such an answer, like the next
    // one, is judged by its words.
    EXPECT_FALSE(ClaudeCodeHost::isLoggedOut("{\n  \"loggedIn\": true,\n  \"note\": \"unauthorized\"\n}"));
    EXPECT_TRUE(ClaudeCodeHost::isLoggedOut("OAuth token has expired"));
    EXPECT_EQ(ClaudeCodeHost::extractVersion("claude v2.0.14 (build)"), "2.0.14");
    // 400 characters come back as 301, so long output cannot flood the detail text.
    EXPECT_EQ(ClaudeCodeHost::claudeFirstMeaningfulLine(QString(400, u'x')).size(), 301);
    ProcessRunResult trial;
    trial.exitCode = 1;
    // Standard output holds just the start-up record, which explains nothing, so the reason has to
    // come from standard error. Its wording makes this a missing sign-in and not a plain failure.
    trial.standardOutput = "{\"type\":\"system\",\"subtype\":\"init\"}\n";
    trial.standardError = "Invalid API key\n";
    EXPECT_EQ(ClaudeCodeHost::classifyProbeTrial(trial, "1.0"),
              (HostProbe{.state = HostProbeState::needsLogin, .version = "1.0", .detail = "Invalid API key"}));

    // A failed trial is told by its record's message, never by the record itself.
    trial.standardError.clear();
    // The exit code is still 1 and standard error is now empty, so the message must come from the
    // record's "result" field. The folder in "cwd" must not reach the detail text, and a
    // connection error is a failure, not a missing sign-in.
    trial.standardOutput =
        "{\"duration_api_ms\":0,\"type\":\"result\",\"is_error\":true,\"cwd\":\"/home/me/projects/demo\","
        "\"result\":\"API Error: Connection error.\"}\n";
    EXPECT_EQ(ClaudeCodeHost::classifyProbeTrial(trial, "1.0"),
              (HostProbe{.state = HostProbeState::failed, .version = "1.0", .detail = "API Error: Connection error."}));
}

}  // namespace
}  // namespace ostrel
