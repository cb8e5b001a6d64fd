/*
 * Checks how a Codex turn is started and how its outcome is read. The first tests call CodexHost's
 * static steps directly with literal input: arguments, child environment, skills and standard
 * input going in, then output lines and exit states coming back as a HostTurn or HostActivity. The
 * fixture tests put the same steps together by running a fake program as a real child process, and
 * afterwards read its log to see which arguments, variables and input reached it.
 */
#include "app/l10n/app_localizations.h"
#include "app/core/services/local_agent/host_executable_store.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/codex_test_support.h"
#include "tests/support/mcp_grant_server.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// The smallest request: no model, tools or session to resume. Tests add the parts they are about.
HostRunRequest codexRequest(const QString& workdir) {
    HostRunRequest r;
    r.workdir = workdir;
    r.prompt = "do it";
    r.timeout = 30s;
    return r;
}

TEST(CodexArgs, command_line_for_each_isolation) {
    HostRunRequest r = codexRequest("/w");
    r.model = "gpt-x";
    // An empty effort adds no option of its own, so the owner's "low" can still apply where the
    // owner's settings are restated.
    r.effort = "";
    r.resumeSessionId = "th-9";
    r.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:4100/mcp"), .token = "secret", .allowedTools = {"a", "b"}};
    const CodexOwnerConfig owner{.model = "owner-model", .effort = "low"};
    // The closing "-" makes the program read its prompt from standard input, so the prompt is
    // absent from the arguments. The tool server's entry names the variable that holds the token
    // instead of the token itself, since other processes can usually see a command line.
    const QStringList tail = {"-c", R"(model="gpt-x")", "-c",
                              R"(mcp_servers.ostrel={url="http://127.0.0.1:4100/mcp", bearer_token_env_var="OSTREL_MCP_TOKEN", default_tools_approval_mode="approve", enabled_tools=["a", "b"]})",
                              "resume", "th-9", "-"};
    const QStringList common = {"--skip-git-repo-check", "--sandbox", "workspace-write", "--json", "-C", "/w"};
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::controlledHome, r),
              (QStringList{"exec", "--ignore-rules"} + common + tail));
    // With the user configuration ignored, the owner's model and effort would be lost, so they are
    // passed as options. The request's own model comes after them: owner-model first, then gpt-x.
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::ignoreUserConfig, r),
              (QStringList{"exec", "--ignore-user-config", "--ignore-rules"} + common +
               QStringList{"-c", R"(model="owner-model")", "-c", R"(model_reasoning_effort="low")"} + tail));
    EXPECT_EQ(CodexHost::execArgsFor(owner, CodexIsolation::inherited, r), (QStringList{"exec"} + common + tail));
    EXPECT_FALSE(CodexHost::execArgsFor(owner, CodexIsolation::inherited, r).join(' ').contains("secret"));
    // The address and token are still set here. An empty tool list alone is enough to leave the
    // server out.
    r.toolSurface->allowedTools.clear();
    EXPECT_FALSE(CodexHost::execArgsFor(owner, CodexIsolation::inherited, r).join(' ').contains("mcp_servers"));
}

TEST(CodexArgs, child_environment) {
    QProcessEnvironment base;
    // Traced to the expected PATH: the empty entry between the two colons is dropped, the absent
    // /usr/local/bin is put in front, and /opt/homebrew/bin isn't added twice.
    base.insert("PATH", "/usr/bin::/opt/homebrew/bin");
    base.insert("OPENAI_API_KEY", "k");
    // Unix variable names are case-sensitive, so this is a second variable, and removal has to
    // match names without regard to case.
    base.insert("openai_api_key", "lower");
    base.insert("CODEX_CI", "1");
    base.insert("OSTREL_MCP_TOKEN", "stale");
    base.insert("HTTPS_PROXY", "http://kept:1");
    // Captured proxy values fill gaps only: HTTPS_PROXY keeps the app's value, while the missing
    // HTTP_PROXY takes the captured one.
    const ProxyVariables proxy = {{"HTTPS_PROXY", "http://captured:2"}, {"HTTP_PROXY", "http://captured:3"}};

    const QProcessEnvironment plain = CodexHost::buildChildEnv(base, "/h", std::nullopt, std::nullopt, proxy);
    EXPECT_FALSE(plain.contains("OPENAI_API_KEY"));
    EXPECT_FALSE(plain.contains("openai_api_key"));
    EXPECT_FALSE(plain.contains("CODEX_CI"));
    EXPECT_FALSE(plain.contains("OSTREL_MCP_TOKEN")) << "no tools, no token, even when the app has one";
    EXPECT_EQ(plain.value("CODEX_HOME"), "/h");
    EXPECT_EQ(plain.value("PATH"), "/usr/local/bin:/usr/bin:/opt/homebrew/bin");
    EXPECT_EQ(plain.value("HTTPS_PROXY"), "http://kept:1");
    EXPECT_EQ(plain.value("HTTP_PROXY"), "http://captured:3");

    // Without a prepared home CODEX_HOME stays unset. The key variable is the same one that was
    // removed above; naming it as the provider's key is what keeps it.
    const QProcessEnvironment custom = CodexHost::buildChildEnv(base, std::nullopt, "OPENAI_API_KEY", "tok", {});
    EXPECT_EQ(custom.value("OPENAI_API_KEY"), "k") << "kept as the custom provider's env_key";
    EXPECT_EQ(custom.value("OSTREL_MCP_TOKEN"), "tok");
    EXPECT_FALSE(custom.contains("CODEX_HOME"));
}

TEST(CodexArgs, skills_split_and_input) {
    QTemporaryDir workspace;
    const auto write = [&](const QString& path, const QByteArray& text) {
        QDir(workspace.path()).mkpath(QFileInfo(workspace.filePath(path)).path());
        QFile file(workspace.filePath(path));
        file.open(QIODevice::WriteOnly);
        file.write(text);
    };
    write("skills/ostrel-core/SKILL.md", "core skill\n");
    write("skills/notes/SKILL.md", "  notes skill  ");
    // This file lies directly in skills/ and so has no folder name; it can only go into the
    // prompt.
    write("skills/SKILL.md", "loose skill");
    write("skills/empty/SKILL.md", "   ");
    const CodexSkillSplit split = CodexHost::readSkills(workspace.path());
    EXPECT_EQ(split.ostrelSkills, (CodexSkillTexts{{"ostrel-core", "core skill\n"}}));
    // The loose file comes first, then the folders by name, "empty" before "notes". The texts are
    // still raw at this point; the blank one is dropped and the others are trimmed by the time the
    // input is composed.
    EXPECT_EQ(split.promptSkills, (QStringList{"loose skill", "   ", "  notes skill  "}));
    EXPECT_EQ(CodexHost::readSkills(workspace.filePath("nowhere")), CodexSkillSplit{});

    const QString sep = "\n\n---\n\n";
    // With a prepared home the app's own skills are left out of the prompt, as the home carries
    // them as files. Without one they come first among the skills. In both cases the system text,
    // if there is one, opens the input and the prompt closes it.
    EXPECT_EQ(CodexHost::composeStdin("P", CodexHost::promptSkillsFor(split, "/home"), "S"),
              "S" + sep + "loose skill" + sep + "notes skill" + sep + "P");
    EXPECT_EQ(CodexHost::composeStdin("P", CodexHost::promptSkillsFor(split, std::nullopt), std::nullopt),
              "core skill" + sep + "loose skill" + sep + "notes skill" + sep + "P");
}

ProcessRunResult codexRun(int exitCode, QString out, QString err = {}) {
    ProcessRunResult result;
    result.exitCode = exitCode;
    result.standardOutput = std::move(out);
    result.standardError = std::move(err);
    return result;
}

TEST(CodexClassification, runs_and_advisories) {
    // The line break is a separate ordinary literal because a raw string would keep the backslash
    // and the n as two characters. The output is read as one JSON event per line.
    const QString thread = R"({"type":"thread.started","thread_id":"th"})" "\n";
    const auto message = [](const char* text) {
        return QString(R"({"type":"item.completed","item":{"type":"agent_message","text":"%1"}})" "\n").arg(text);
    };
    // A tool result that holds both an address and the refusal words. An advisory needs the two
    // together, and the words decide which kind it is.
    const auto refusal = [](const char* words) {
        return QString(R"({"type":"item.completed","item":{"type":"mcp_tool_call","result":{"content":[{"text":"cannot access https://a.example/x because %1"}]}}})" "\n")
            .arg(words);
    };
    // The message is JSON text that holds JSON text again, so it takes two rounds of decoding to
    // get from the event's message to "inner". It has no closing line break, so an unfinished last
    // line must be read too.
    const QString nested =
        R"({"type":"turn.failed","error":{"message":"{\"error\":{\"message\":\"{\\\"error\\\":{\\\"message\\\":\\\"inner\\\"}}\"}}"}})";
    struct Case {
        const char* name;
        // Chooses the configuration the run is judged by: relay when true, vendor when false.
        bool custom;
        ProcessRunResult run;
        HostTurn expected;
    };
    // The warning runs over two lines. If just the line that begins with "warning:" were skipped,
    // the indented path below it would be reported as the reason for the failure.
    const QString warning = "warning: Untrusted project-local configuration is disabled. Run `codex exec --trust` to "
                            "allow project configuration and MCP servers\n    from /home/me/project/.codex\n";
    // A killed run has no exit code of its own, so the -1 must not show up in the detail; the
    // signal is named instead.
    const auto killedRun = [](QString out, QString err) {
        ProcessRunResult killed = codexRun(-1, std::move(out), std::move(err));
        killed.exitSignal = SIGKILL;
        return killed;
    };
    // The message carries the provider's address, which must not get into the text shown for a
    // refused key.
    const QString refusedKey = R"({"type":"turn.failed","error":{"message":"unexpected status 401 Unauthorized: mock error 401, url: http://127.0.0.1:4001/v1/responses"}})" "\n";
    // The rows settle where the detail comes from. An error event's message is used even for a
    // killed run. Text on stderr counts only when the program exited by itself, and only after
    // notices, warnings and log lines below error level are taken out. With neither, the signal or
    // exit code is named. An agent message becomes the turn's text only with exit code 0, and exit
    // code 0 without a message is still a failure.
    const QList<Case> cases = {
        {"last agent message wins", false, codexRun(0, thread + message("one") + message("two")),
         {.text = "two", .sessionId = "th"}},
        {"no message with exit 0", false, codexRun(0, thread),
         {.sessionId = "th", .failure = HostTurnFailure::other}},
        {"the stdin notice is not a reason; the exit code is", false,
         codexRun(1, thread, "Reading prompt from stdin...\n"),
         {.sessionId = "th", .failure = HostTurnFailure::other, .detail = "exited with code 1"}},
        {"killed: its signal, not its events", false,
         [&] {
             // The last event before the kill is a command that had just started. It shows what
             // was going on, not why the run ended, so its command line must stay out of the
             // detail.
             ProcessRunResult killed = codexRun(-1, thread + R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"ls /home/me/project"}})" "\n",
                                                "Reading additional input from stdin...\n");
             killed.exitSignal = SIGKILL;
             return killed;
         }(),
         {.sessionId = "th", .failure = HostTurnFailure::other, .detail = "ended by signal 9 (SIGKILL)"}},
        {"message with a non-zero exit", false, codexRun(1, message("x"), "Reading additional input from stdin...\nboom"),
         {.failure = HostTurnFailure::other, .detail = "boom"}},
        {"401 signs out", false, codexRun(1, "", "unexpected status 401"), {.failure = HostTurnFailure::notLoggedIn}},
        {"a custom provider's refused key is told by its name, without the address", true, codexRun(1, thread + refusedKey),
         {.sessionId = "th", .failure = HostTurnFailure::other,
          .detail = "Relay Mock refused the API key it was given. Check the key in RELAY_KEY, then try again."}},
        {"the same on stderr", true, codexRun(1, "", warning + "unexpected status 401 Unauthorized\n"),
         {.failure = HostTurnFailure::other,
          .detail = "Relay Mock refused the API key it was given. Check the key in RELAY_KEY, then try again."}},
        {"a 401 in a command's output is not the provider's", true,
         codexRun(1, R"({"type":"item.completed","item":{"type":"command_execution","aggregated_output":"HTTP 401"}})" "\n"),
         {.failure = HostTurnFailure::other, .detail = "exited with code 1"}},
        {"a warning is no reason: killed", false, killedRun(thread, warning + "Reading additional input from stdin...\n"),
         {.sessionId = "th", .failure = HostTurnFailure::other, .detail = "ended by signal 9 (SIGKILL)"}},
        {"a warning is no reason: its exit", false, codexRun(1, thread, warning),
         {.sessionId = "th", .failure = HostTurnFailure::other, .detail = "exited with code 1"}},
        {"nor is a log line below error level", false,
         codexRun(3, "", "2026-12-18T07:00:00.123Z  WARN codex_core::config: ignoring project config\n"
                         "[2026-12-18T07:00:01Z INFO codex] starting\n"),
         {.failure = HostTurnFailure::other, .detail = "exited with code 3"}},
        {"the error after a warning is the reason", false, codexRun(1, "", warning + "Error: model not found\n"),
         {.failure = HostTurnFailure::other, .detail = "Error: model not found"}},
        {"killed: the turn's error event still tells", false,
         killedRun(R"({"type":"error","message":"stream disconnected"})" "\n", warning),
         {.failure = HostTurnFailure::other, .detail = "stream disconnected"}},
        {"killed: what it said before is not why", false, killedRun("", "Error: something earlier\n"),
         {.failure = HostTurnFailure::other, .detail = "ended by signal 9 (SIGKILL)"}},
        {"nested error unwrapped", false, codexRun(1, R"({"type":"error","message":"outer"})" "\n" + nested),
         {.failure = HostTurnFailure::other, .detail = "inner"}},
        {"item error when no top-level one", false,
         codexRun(1, R"({"type":"item.completed","item":{"type":"error","message":"item broke"}})"),
         {.failure = HostTurnFailure::other, .detail = "item broke"}},
        {"owner-fixable refusal", false, codexRun(0, refusal("the user denied permission") + message("no")),
         {.text = "no",
          .advisory = HostAdvisory{HostAdvisoryKind::browserOriginNotAuthorised, "https://a.example/x"}}},
        {"stale refusal on a failed turn", false, codexRun(1, refusal("of a saved user permission setting")),
         {.failure = HostTurnFailure::other,
          .detail = "exited with code 1",
          .advisory = HostAdvisory{HostAdvisoryKind::browserOriginStaleDenial, "https://a.example/x"}}},
        {"refusal words without an origin", false,
         codexRun(0, R"({"item":{"type":"mcp_tool_call","result":{"content":[{"text":"user denied permission"}]}}})" "\n" +
                         message("fine")),
         {.text = "fine"}},
    };
    const CodexOwnerConfig vendor;
    // The address makes this a custom provider. A 401 then gives a message built from providerName
    // and envKey, whereas with the empty vendor configuration it gives notLoggedIn, because there
    // signing in again is the remedy.
    const CodexOwnerConfig relay{.provider = "relay", .baseUrl = "http://127.0.0.1:4001/v1", .envKey = "RELAY_KEY",
                                 .providerName = "Relay Mock"};
    for (const Case& c : cases) EXPECT_EQ(CodexHost::classifyRun(c.custom ? relay : vendor, c.run), c.expected) << c.name;

    // Without a name of its own the provider goes by its key in the file; without a key variable
    // the owner is sent to the configuration.
    const CodexOwnerConfig unnamed{.provider = "relay", .baseUrl = "http://127.0.0.1:4001/v1"};
    EXPECT_EQ(CodexHost::classifyRun(unnamed, codexRun(1, refusedKey)).detail,
              "relay refused the API key it was given. Check the key in your Codex set-up, then try again.");

    // The timeout flag goes before the -1 exit code. The session id is still taken from the output
    // that came before the cut.
    ProcessRunResult timedOut = codexRun(-1, thread);
    timedOut.timedOut = true;
    EXPECT_EQ(CodexHost::classifyRun(vendor, timedOut), (HostTurn{.sessionId = "th", .failure = HostTurnFailure::timeout}));
}

TEST(CodexClassification, command_activity) {
    using P = HostActivityPhase;
    struct Case {
        QString line;
        // nullopt means that the line reports no activity.
        std::optional<HostActivity> expected;
    };
    // The id ties a completion to its start, so a started command without one is dropped, as is
    // one whose text is blank after trimming. Exit code 2 sets isError to true and 0 sets it to
    // false; with no exit code it keeps its default, so a missing code isn't reported as a
    // success.
    const QList<Case> cases = {
        {R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"  make test "}})",
         HostActivity{.id = "c", .phase = P::started, .command = "make test"}},
        {R"({"type":"item.completed","item":{"id":"c","type":"command_execution","exit_code":2}})",
         HostActivity{.id = "c", .phase = P::completed, .isError = true}},
        {R"({"type":"item.completed","item":{"id":"c","type":"command_execution","exit_code":0}})",
         HostActivity{.id = "c", .phase = P::completed, .isError = false}},
        {R"({"type":"item.completed","item":{"id":"c","type":"command_execution"}})",
         HostActivity{.id = "c", .phase = P::completed}},
        {R"({"type":"item.started","item":{"id":"c","type":"command_execution","command":"  "}})", std::nullopt},
        {R"({"type":"item.started","item":{"type":"command_execution","command":"ls"}})", std::nullopt},
        {R"({"type":"item.started","item":{"id":"m","type":"agent_message"}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CodexHost::activityFromLine(c.line), c.expected) << c.line.toStdString();
}

class CodexExecTest : public test::CodexHostFixture {};

TEST_F(CodexExecTest, exec_turn_end_to_end_over_loopback) {
    test::McpGrantServer grants;
    const QByteArray token = grants.grant({"send_text"});
    // Shared with the callback, so the list lives as long as the host keeps a copy of onActivity.
    auto activities = std::make_shared<QList<HostActivity>>();
    HostRunRequest r = codexRequest(workdir());
    r.toolSurface = HostToolSurface{.url = grants.url(), .token = token, .allowedTools = {"send_text"}};
    r.onActivity = [activities](const HostActivity& a) { activities->push_back(a); };
    // The app's own key is set on purpose: the log check below shows that it doesn't reach the
    // child process.
    auto host = codex(envWith({{"FAKE_CODEX_SCENARIO", "tools"}, {"OPENAI_API_KEY", "app-key"}}));
    EXPECT_EQ(runTask(host->run(r), 60s), (HostTurn{.text = "final reply", .sessionId = "th-exec-1"}));

    const QList<Json> execs = calls("exec");
    ASSERT_EQ(execs.size(), 1);
    EXPECT_TRUE(jsonBool(execs[0], "token"));
    EXPECT_FALSE(jsonBool(execs[0], "openai_key"));
    EXPECT_EQ(jsonString(execs[0], "CODEX_HOME"), CodexControlledHome::homeFolder(false));
    EXPECT_EQ(jsonString(execs[0], "stdin"), "do it");
    EXPECT_TRUE(grants.listedWith(token));
    bool called = false;
    // The fake program logs the text its tool call returned, so this entry shows that the call
    // went to the server and its answer came back.
    for (const Json& entry : logEntries()) called = called || jsonString(entry, "call_text") == "called send_text";
    EXPECT_TRUE(called);
    ASSERT_EQ(activities->size(), 2);
    EXPECT_EQ(activities->at(0).command, "ls -la");
    EXPECT_EQ(activities->at(1).isError, true);
    // Finding the program also stores its path in the preferences.
    EXPECT_EQ(HostExecutableStore(preferences).rememberedPath("codex"), home.filePath(".local/bin/codex"));
}

TEST_F(CodexExecTest, an_exec_turn_can_be_stopped_and_the_stop_ends_its_commands) {
    // Child processes inherit the environment, so this mark finds the whole process tree. The
    // process id keeps test programs that run side by side from counting each other's processes.
    const QString mark = QStringLiteral("codex-stop-%1").arg(::getpid());
    auto host = codex(envWith({{"FAKE_CODEX_SCENARIO", "long-command"}, {"OSTREL_TREE_MARK", mark}}));
    HostRunRequest r = codexRequest(workdir());
    // Far longer than the waits below, so that the turn ends by the stop and not by its own
    // timeout.
    r.timeout = 120s;
    auto action = std::make_shared<HostCancelAction>();
    r.onCancelable = [action](HostCancelAction cancel) { *action = std::move(cancel); };
    auto turn = std::make_shared<std::optional<HostTurn>>();
    // The task and the pointer are parameters, not captures. The lambda object is gone at the end
    // of this statement while its coroutine is still suspended; parameters are kept in the
    // coroutine's frame, captures would dangle.
    auto waiting = [](QCoro::Task<HostTurn> task, std::shared_ptr<std::optional<HostTurn>> into) -> QCoro::Task<void> {
        *into = co_await std::move(task);
    }(host->run(r), turn);
    const QByteArray marker = "OSTREL_TREE_MARK=" + mark.toLatin1();
    // Waits for the stop action and for at least three marked processes. Stopping earlier could
    // pass without a running command to end.
    ASSERT_TRUE(test::waitUntil([&] { return bool(*action) && test::processesWithMarker(marker).size() >= 3; }, 30s))
        << "no stop action, or the command did not start";

    // Checked straight after the action finishes, with no further wait: its completion has to mean
    // that the processes are gone.
    runTask((*action)(), 20s);
    EXPECT_TRUE(test::processesWithMarker(marker).isEmpty()) << "the stop completed before everything was gone";
    ASSERT_TRUE(test::waitUntil([&] { return turn->has_value(); }, 10s));
    runTask(std::move(waiting), 1s);
    EXPECT_EQ(turn->value().failure, HostTurnFailure::other);
    // A model request in the log would mean that the program got past its long command after the
    // stop.
    bool asked = false;
    for (const Json& entry : logEntries()) asked = asked || entry.contains("model_request");
    EXPECT_FALSE(asked) << "the program went on after its stop";
}

TEST_F(CodexExecTest, no_tools_no_token_even_when_the_app_has_one) {
    auto host = codex(envWith({{"OSTREL_MCP_TOKEN", "app-token"}}));
    HostRunRequest r = codexRequest(workdir());
    // A token and an address but no allowed tools, which must count the same as the second run,
    // where the surface is missing altogether.
    r.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:9/mcp"), .token = "turn-token"};
    EXPECT_TRUE(runTask(host->run(r), 60s).succeeded());
    r.toolSurface.reset();
    EXPECT_TRUE(runTask(host->run(r), 60s).succeeded());
    const QList<Json> execs = calls("exec");
    ASSERT_EQ(execs.size(), 2);
    for (const Json& exec : execs) {
        EXPECT_FALSE(jsonBool(exec, "token"));
        EXPECT_FALSE(jsonStringList(exec, "argv").join(' ').contains("mcp_servers"));
    }
}

TEST_F(CodexExecTest, custom_provider_runs_inherited_with_its_key) {
    // The provider's key sits in the very variable that is otherwise taken out of the child's
    // environment, so the run shows that env_key makes the exception.
    writeOwnerFile("config.toml", "model_provider = \"corp\"\n[model_providers.corp]\nbase_url = \"https://llm.corp\"\n"
                                  "env_key = \"OPENAI_API_KEY\"\n");
    auto host = codex(envWith({{"FAKE_CODEX_SCENARIO", "unauthorized"}, {"OPENAI_API_KEY", "corp-key"}}));
    const HostTurn turn = runTask(host->run(codexRequest(workdir())), 60s);
    // The file gives this provider no name, so the message falls back to its key, corp.
    EXPECT_EQ(turn, (HostTurn{.sessionId = "th-exec-1", .failure = HostTurnFailure::other,
                              .detail = "corp refused the API key it was given. Check the key in OPENAI_API_KEY, "
                                        "then try again."}));
    const QList<Json> execs = calls("exec");
    ASSERT_EQ(execs.size(), 1);
    EXPECT_TRUE(jsonBool(execs[0], "openai_key"));
    // A custom provider runs with the owner's own set-up: no isolation options and no CODEX_HOME,
    // so the program looks for its home by itself.
    EXPECT_FALSE(jsonStringList(execs[0], "argv").contains("--ignore-rules"));
    EXPECT_TRUE(jsonString(execs[0], "CODEX_HOME").isEmpty());
}

TEST_F(CodexExecTest, missing_program_and_folder_and_manual_path) {
    auto host = codex();
    HostRunRequest gone = codexRequest(workdir() + "/gone");
    EXPECT_EQ(runTask(host->run(gone), 30s).detail, "directory not found: " + gone.workdir);
    // Removes just the link in the temporary home; the script it points to stays and serves as the
    // manual path below.
    QFile::remove(home.filePath(".local/bin/codex"));
    // The expected text comes from the active localization, so the check doesn't depend on the
    // language.
    EXPECT_EQ(runTask(host->run(codexRequest(workdir())), 30s).detail,
              activeAppLocalizations().localAgentFailureProgramNotFound(QStringLiteral("ChatGPT")));
    // Set on the same host after a failed search, so the earlier miss must not keep the manual
    // path from being used.
    runTask(host->setManualExecutablePath(test::agentFake("fake_codex.py")), 5s);
    EXPECT_EQ(runTask(host->resolveExecutable(), 30s), test::agentFake("fake_codex.py"));
}

}  // namespace
}  // namespace ostrel
