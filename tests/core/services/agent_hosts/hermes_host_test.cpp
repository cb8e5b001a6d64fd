// The Hermes host against a fake protocol server: turns and their failures, permission answers,
// the stop, the time-out that takes the child's group with it, the staged probe, the profiles and
// the placing of the app's skills.
#include "app/core/services/local_agent/hermes_acp_client.h"
#include "app/core/services/local_agent/hermes_home.h"
#include "app/core/services/local_agent/hermes_host.h"
#include "app/core/services/local_agent/hermes_profile_skills.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

/// Sets an environment variable for the life of the object and puts the old value back.
class ScopedHermesEnv {
public:
    // The three old facts are gathered in the initialisers, before the body overwrites the
    // variable. Whether it was set is kept apart from its value, since qgetenv returns an empty
    // array both for an unset variable and for an empty one.
    ScopedHermesEnv(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    // A variable that did not exist is removed again, not left behind as empty. Objects for the
    // same name may be nested, as destructors run in reverse order and each puts back what it
    // found.
    ~ScopedHermesEnv() {
        if (m_had) qputenv(m_name, m_old);
        else qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name has to outlive the object; the tests pass string
    // literals.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// Each test gets its own Hermes home with a scripted agent linked in as the program.
// FAKE_HERMES_MODE tells the script how to behave, and it logs the messages it receives to a file
// in that home, which received reads back. Tests therefore judge the host from both ends: by the
// turn it returns and by what reached the agent.
class HermesHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(hermesHome() + "/hermes-agent/venv/bin"));
        ASSERT_TRUE(QDir().mkpath(workdir()));
        // The host looks for its program at this place under the home; the probe test later
        // removes this link to get the "not installed" result.
        ASSERT_TRUE(QFile::link(agentFake("fake_hermes_acp.py"), hermesHome() + "/hermes-agent/venv/bin/hermes-acp"));
    }

    QString hermesHome() const { return dir.path() + "/hermes"; }
    QString workdir() const { return dir.path() + "/work"; }

    /// The messages the fake received, in order.
    QList<Json> received() const {
        QList<Json> messages;
        QFile file(hermesHome() + "/acp_log.jsonl");
        // No log yet means no messages, which is a normal state while the child is still starting.
        if (!file.open(QIODevice::ReadOnly)) return messages;
        // The piece after the last newline is empty and does not parse, so it is skipped. The same
        // goes for a half-written line when the log is read while the child runs.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (auto message = parseJsonObject(line)) messages.append(*message);
        return messages;
    }
    QList<Json> receivedWith(const char* method) const {
        QList<Json> found;
        for (const Json& message : received())
            if (jsonString(message, "method") == QLatin1String(method)) found.append(message);
        return found;
    }

    HostRunRequest request() const {
        HostRunRequest run;
        run.workdir = workdir();
        run.prompt = "hi";
        // The host's own limit of 20 seconds lies below the 30 that runWith allows, so a stuck
        // turn ends by the host's rule before the test gives up.
        run.timeout = std::chrono::seconds(20);
        return run;
    }

    HostTurn runWith(const QByteArray& mode, HostRunRequest run) {
        // The child inherits the environment when it starts, so the mode has to be set before the
        // run and must hold until the run is over.
        ScopedHermesEnv fakeMode("FAKE_HERMES_MODE", mode);
        // The log is removed first, so received shows this run alone even when a test runs several
        // turns.
        QFile::remove(hermesHome() + "/acp_log.jsonl");
        return runTask(host.run(std::move(run)), std::chrono::seconds(30));
    }

    // Declared first because hermesEnv reads its path while the fixture is being built, and so the
    // folder is deleted last.
    QTemporaryDir dir;
    // The temporary folder object is gone as soon as its path has been taken, so HOME names a
    // folder that does not exist. This keeps the tests out of the real home, and the blank
    // HERMES_HOME check relies on it.
    ScopedHermesEnv home{"HOME", QTemporaryDir().path().toUtf8()};
    ScopedHermesEnv hermesEnv{"HERMES_HOME", (dir.path() + "/hermes").toUtf8()};
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    HermesHost host{{scheduler, {}}};
};

TEST_F(HermesHostTest, a_turn_collects_the_reply_reports_tools_and_refuses_unknown_requests) {
    HostRunRequest run = request();
    run.systemPrompt = "  Be kind.  ";
    run.toolSurface = HostToolSurface{.url = QUrl("http://127.0.0.1:4000/mcp"), .token = "tok"};
    QList<HostActivity> activities;
    run.onActivity = [&activities](const HostActivity& activity) { activities.append(activity); };
    EXPECT_EQ(runWith("", run), (HostTurn{.text = "Hello world", .sessionId = "s-new-1"}));

    // The command, folder and kind come only with the start. The end carries just the id and the
    // error flag, so a listener has to pair the two by the id.
    EXPECT_EQ(activities,
              (QList<HostActivity>{{.id = "t1", .phase = HostActivityPhase::started, .command = "ls -la",
                                    .cwd = workdir(), .kind = "execute"},
                                   {.id = "t1", .phase = HostActivityPhase::completed, .isError = true}}));
    const QList<Json> answers = [&] {
        QList<Json> found;
        for (const Json& message : received())
            if (message.value("id", Json()) == 900) found.append(message);
        return found;
    }();
    ASSERT_EQ(answers.size(), 1);
    // The fake sends a request of its own with id 900 that the host does not know. It must be
    // answered with JSON-RPC's "method not found", or the agent would wait for ever.
    EXPECT_EQ(answers[0]["error"]["code"], -32601);

    const Json opened = receivedWith("session/new").value(0);
    EXPECT_EQ(opened["params"]["cwd"], workdir().toStdString());
    // The headers are a list of name and value pairs, not an object keyed by name.
    EXPECT_EQ(opened["params"]["mcpServers"],
              Json::parse(R"([{"type":"http","name":"ostrel","url":"http://127.0.0.1:4000/mcp",
                               "headers":[{"name":"Authorization","value":"Bearer tok"}]}])"));
    // The system prompt is trimmed and put before the prompt with a blank line between them, all
    // in one text block.
    EXPECT_EQ(receivedWith("session/prompt").value(0)["params"]["prompt"][0]["text"], "Be kind.\n\nhi");
    EXPECT_EQ(receivedWith("initialize").value(0)["id"], 1) << "ids start at 1 per child";

    runWith("", request());
    // Without a tool surface the key is still sent, with an empty list as its value.
    EXPECT_EQ(receivedWith("session/new").value(0)["params"]["mcpServers"], Json::array());
}

TEST_F(HermesHostTest, each_outcome_of_the_agent_becomes_its_turn) {
    struct Case {
        const char* mode;
        std::optional<QString> resume;
        std::optional<QString> model;
        // The whole turn is compared, so a field that a row leaves out must be empty in the result
        // as well.
        HostTurn expected;
    };
    // The session id shows how far a turn got: the sign-in error comes before a session exists,
    // the later failures keep "s-new-1". A reply of white space is a turn without text, not a
    // failure. A refused model does not stop the turn, and a session that cannot be loaded is
    // replaced by a new one, so the caller gets "s-new-1" in place of "s-old" and has to keep the
    // returned id. A crash reports the exit code, the number of open requests and the last three
    // log lines.
    const std::vector<Case> cases{
        {"auth_error", {}, {}, {.failure = HostTurnFailure::notLoggedIn, .detail = "Authentication required"}},
        {"prompt_error", {}, {}, {.sessionId = "s-new-1", .failure = HostTurnFailure::other, .detail = "ACP error -32603: boom"}},
        {"crash", {}, {}, {.sessionId = "s-new-1", .failure = HostTurnFailure::other,
                           .detail = "ACP error -1: hermes-acp exited with 3 (waiting on 1 request(s)): trace line 2 / "
                                     "trace line 3 / trace line 4"}},
        {"whitespace", {}, {}, {.sessionId = "s-new-1"}},
        {"refuse_model", {}, "big", {.text = "Hello world", .sessionId = "s-new-1"}},
        {"load_fails", "s-old", {}, {.text = "Hello world", .sessionId = "s-new-1"}},
        {"", "s-old", {}, {.text = "Hello world", .sessionId = "s-old"}},
    };
    for (const Case& c : cases) {
        HostRunRequest run = request();
        run.resumeSessionId = c.resume;
        run.model = c.model;
        EXPECT_EQ(runWith(c.mode, run), c.expected) << c.mode;
    }

    HostRunRequest lost = request();
    // A profile that cannot be found fails the turn; the host does not fall back to the default
    // one.
    lost.hostProfile = "gone";
    EXPECT_EQ(runWith("", lost), (HostTurn{.failure = HostTurnFailure::other,
                                           .detail = "Hermes profile \"gone\" no longer exists"}));
    HostRunRequest nowhere = request();
    nowhere.workdir = dir.path() + "/missing";
    const HostTurn unstarted = runWith("", nowhere);
    EXPECT_EQ(unstarted.failure, HostTurnFailure::other) << "a missing folder fails the child's start";
    // Only the presence of a detail is checked, since its wording may come from the system.
    EXPECT_TRUE(unstarted.detail.has_value());
}

TEST_F(HermesHostTest, permission_questions_pick_a_one_time_option_by_the_owners_answer) {
    struct Case {
        const char* mode;
        std::optional<bool> owner;
        QString reply;
    };
    // A yes picks the option that holds once, not a lasting one. Without a handler the question is
    // refused. In the last row the agent offers no way to refuse, so the answer is "cancelled" and
    // permission is still not given.
    for (const Case& c : std::vector<Case>{{"permission", true, "chose once"},
                                           {"permission", false, "chose no"},
                                           {"permission", {}, "chose no"},
                                           {"permission_allow_only", {}, "chose cancelled"}}) {
        HostRunRequest run = request();
        QList<HostApprovalRequest> asked;
        // With no owner the callback stays unset, which is the case under test, not the same as a
        // callback that answers false.
        if (c.owner) {
            const bool allow = *c.owner;
            run.onApproval = [&asked, allow](HostApprovalRequest question) -> QCoro::Task<bool> {
                asked.append(question);
                co_return allow;
            };
        }
        // The fake puts the option it was given into its reply, so the text shows what the host
        // chose.
        EXPECT_EQ(runWith(c.mode, run).text, c.reply) << c.mode;
        if (c.owner) {
            ASSERT_EQ(asked.size(), 1);
            EXPECT_EQ(asked[0].operation, "Run rm");
            EXPECT_EQ(jsonString(*asked[0].details, "command"), "rm -rf x");
            EXPECT_EQ(asked[0].activityId, "t9") << "the question names its tool call, as the activity reports it";
        }
    }
}

TEST_F(HermesHostTest, stop_sends_one_cancel_and_the_turn_ends_cancelled) {
    HostRunRequest run = request();
    HostCancelAction stop;
    run.onCancelable = [&stop](HostCancelAction action) { stop = std::move(action); };
    // The owner stops once the prompt runs, and twice, as an impatient owner would.
    QTimer poll;
    // This runs inside the event loop that drives the turn, so the stop reaches the host in the
    // middle of the prompt.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The action is empty until the host hands it over, and the prompt must have reached the
        // agent, otherwise the test would stop a turn that is still opening.
        if (!stop || receivedWith("session/prompt").isEmpty()) return;
        // The timer stops first because runTask runs the event loop again, and another tick would
        // enter this function a second time.
        poll.stop();
        runTask(stop());
        runTask(stop());
    });
    poll.start(10);
    EXPECT_EQ(runWith("cancel", run), (HostTurn{.sessionId = "s-new-1", .failure = HostTurnFailure::other,
                                                .detail = "cancelled by owner"}));
    // Two stops, but a single cancel on the wire: repeating the action must do no more.
    EXPECT_EQ(receivedWith("session/cancel").size(), 1);
}

TEST_F(HermesHostTest, a_hanging_agent_times_out_and_its_process_group_is_gone) {
    // The bound has to outlast the start of the fake agent and the opening of its session; a
    // machine too busy for that gets a longer one.
    for (const int seconds : {4, 20}) {
        HostRunRequest run = request();
        run.timeout = std::chrono::seconds(seconds);
        const HostTurn turn = runWith("hang", run);
        // No session id means the time ran out while the agent was still starting, which says
        // nothing about a hanging prompt. Only the 4 second round is repeated; the 20 second one
        // is judged as it is.
        if (!turn.sessionId && seconds < 20) continue;
        EXPECT_EQ(turn, (HostTurn{.sessionId = "s-new-1", .failure = HostTurnFailure::timeout,
                                  .detail = QStringLiteral("hermes-acp exceeded %1s").arg(seconds)}));
        break;
    }
    // The first line of the fake's log holds its process id.
    const qint64 pid = jsonIntOr(received().value(0), "pid", 0);
    // Zero would mean that the id was not found, and for POSIX process calls group 0 is the
    // caller's own, so the check below would look at the wrong group.
    ASSERT_GT(pid, 0);
    // The child's process id is also its group's id. The processes may take a moment to vanish
    // after the turn returns, hence the wait of up to 10 seconds.
    EXPECT_TRUE(QTest::qWaitFor([pid] { return !processGroupExists(pid_t(pid)); }, 10000));
}

TEST_F(HermesHostTest, the_staged_probe_reports_version_then_sign_in) {
    struct Case {
        const char* mode;
        HostProbe expected;
        bool versionShown;
    };
    // Two versions are at play: the callback gets "0.4.2-beta.1" at the early stage, while the
    // final result carries "0.5.0" from a later one. When the version command fails, the callback
    // is not called, and the detail gives the exit code with the program's own words.
    const std::vector<Case> cases{
        {"", {.state = HostProbeState::ready, .version = "0.5.0"}, true},
        {"terminal_auth_only",
         {.state = HostProbeState::needsLogin, .version = "0.5.0", .detail = "Hermes has no model provider configured"},
         true},
        {"version_fails", {.state = HostProbeState::failed, .detail = "hermes-acp --version (exit 2): broken install"}, false},
    };
    for (const Case& c : cases) {
        ScopedHermesEnv fakeMode("FAKE_HERMES_MODE", c.mode);
        QStringList shown;
        EXPECT_EQ(runTask(host.probeStaged([&shown](const QString& version) { shown.append(version); }),
                          std::chrono::seconds(30)),
                  c.expected)
            << c.mode;
        // The list also shows that the version is reported exactly once.
        EXPECT_EQ(shown, c.versionShown ? QStringList{"0.4.2-beta.1"} : QStringList{}) << c.mode;
    }
    {
        ScopedHermesEnv fakeMode("FAKE_HERMES_MODE", "init_hang");
        HermesAcpClient client(hermesHome() + "/hermes-agent/venv/bin/hermes-acp", hermesHome(), scheduler);
        // A handshake that takes too long comes back as an error in the result, not as an
        // exception. The half second keeps the test short.
        EXPECT_EQ(runTask(client.handshake(std::chrono::milliseconds(500))),
                  AcpHandshake{.error = QString("initialize timed out")});
    }
    // This takes the program away for the rest of the test, so checks that need the agent have to
    // come before it.
    QFile::remove(hermesHome() + "/hermes-agent/venv/bin/hermes-acp");
    EXPECT_EQ(runTask(host.probe()), kHostProbeNotInstalled);
    // The expected text is taken from the active localisation, so the test does not depend on the
    // language.
    EXPECT_EQ(runTask(host.run(request())),
              (HostTurn{.failure = HostTurnFailure::other,
                        .detail = activeAppLocalizations().localAgentFailureProgramNotFound(host.displayName())}));
}

TEST_F(HermesHostTest, profiles_are_the_home_and_the_valid_folders_below_it) {
    const QString profiles = hermesHome() + "/profiles";
    // 64 characters is the longest name accepted; the 65 letter name below is one too long.
    const QString longest = QString(64, 'a');
    // Besides the length, "Work" fails for its capital and "-x" for its leading hyphen.
    for (const QString& name : {QString("Work"), QString("-x"), QString("work-2"), longest, QString(65, 'b')})
        ASSERT_TRUE(QDir().mkpath(profiles + "/" + name));
    QFile file(profiles + "/filey");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    const QList<HostProfileOption> listed = runTask(host.listProfiles());
    QStringList names;
    for (const HostProfileOption& option : listed) names.append(option.id);
    // The home itself comes first as "default" and the rest follow by name, so the row of a's
    // stands before "work-2".
    EXPECT_EQ(names, (QStringList{"default", longest, "work-2"}));
    EXPECT_TRUE(listed[0].isDefault);
    EXPECT_EQ(listed[0].path, hermesHome());

    struct Case {
        QString profile;
        std::optional<QString> home;
    };
    // Looking up a name follows the same rules as the listing: a folder such as "Work" exists but
    // is not accepted, and "filey" is a file, not a folder. Spaces around the name are trimmed.
    for (const Case& c : std::vector<Case>{{" default ", hermesHome()},
                                           {"work-2", profiles + "/work-2"},
                                           {"Work", {}},
                                           {"-x", {}},
                                           {QString(65, 'b'), {}},
                                           {"filey", {}},
                                           {"", {}}})
        EXPECT_EQ(runTask(HermesHomes::homeFor(c.profile)), c.home) << c.profile.toStdString();

    {
        // A value of spaces counts as unset, so the home falls back to ".hermes" under HOME.
        ScopedHermesEnv blank("HERMES_HOME", "   ");
        EXPECT_EQ(HermesHomes::defaultHome(), qEnvironmentVariable("HOME") + "/.hermes");
        EXPECT_TRUE(runTask(host.listProfiles()).isEmpty()) << "no home, no profiles";
    }
    QDir(profiles).removeRecursively();
    // Without a profiles folder the home itself is still offered as the one profile.
    EXPECT_EQ(runTask(host.listProfiles()).size(), 1);
}

TEST_F(HermesHostTest, skills_are_linked_or_copied_and_only_our_stale_ones_pruned) {
    const QString source = dir.path() + "/workspace/skills";
    const QString profile = dir.path() + "/profile";
    // Only names that begin with "ostrel-" are placed, so "notes" must not turn up in the profile.
    for (const char* folder : {"ostrel-core", "notes"}) ASSERT_TRUE(QDir().mkpath(source + "/" + folder));
    QFile skill(source + "/ostrel-core/SKILL.md");
    ASSERT_TRUE(skill.open(QIODevice::WriteOnly));
    skill.write("core");
    skill.close();
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/elsewhere"));
    // This entry has the right prefix but is a link that leads out of the source, and it is
    // expected to be left out.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", source + "/ostrel-link"));
    const QString skills = HermesProfileSkills::skillsRootFor(profile);
    // "ostrel-old" carries the app's prefix and is no longer in the source, so it is pruned.
    // "my-skill" belongs to the owner and must survive.
    for (const char* folder : {"ostrel-old", "my-skill"}) ASSERT_TRUE(QDir().mkpath(skills + "/" + folder));
    // A file inside makes the old folder non-empty, so pruning has to remove its contents too.
    QFile kept(skills + "/ostrel-old/keep.md");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();

    // The second round meets its own link from the first and must end in the same state.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(runTask(HermesProfileSkills::ensure(profile, source)), QStringList{"ostrel-core"});
        EXPECT_EQ(QDir(skills).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"my-skill", "ostrel-core"}));
        EXPECT_TRUE(QFileInfo(skills + "/ostrel-core").isSymLink());
    }

    const auto refuseLinks = [](const QString&, const QString&) { return false; };
    // The link from the earlier rounds is still there and must go before the copy is made,
    // otherwise the copy would write through it into the source.
    EXPECT_EQ(runTask(HermesProfileSkills::ensure(profile, source, refuseLinks)), QStringList{"ostrel-core"});
    EXPECT_FALSE(QFileInfo(skills + "/ostrel-core").isSymLink()) << "a refused link is replaced by a copy";
    QFile copied(skills + "/ostrel-core/SKILL.md");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "core");
    EXPECT_TRUE(QFileInfo::exists(source + "/ostrel-core/SKILL.md")) << "the source is never touched";

    // A source folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(runTask(HermesProfileSkills::ensure(profile, dir.path() + "/none")).isEmpty());
}

TEST(HermesTextTest, versions_prompts_and_log_tails) {
    // The version is picked out of the first line that is not blank. When no word there looks like
    // one, the whole line is used, as in the next check.
    EXPECT_EQ(HermesHost::extractVersion("\n hermes-acp 0.4.2-beta.1 (build x)\nmore"), "0.4.2-beta.1");
    EXPECT_EQ(HermesHost::extractVersion("hermes dev build"), "hermes dev build");
    HostRunRequest run;
    run.prompt = "p";
    // A blank system prompt adds nothing, not even the separating blank line.
    run.systemPrompt = "   ";
    EXPECT_EQ(HermesHost::composePrompt(run), "p");
    // Blank lines are dropped and the others trimmed before the last three are joined; a and b
    // fall away.
    EXPECT_EQ(HermesAcpClient::lastLinesOf("a\n\n b \nc\nd\ne\n"), "c / d / e");
    // A single long line is cut as well: 300 characters become 200 and an ellipsis.
    EXPECT_EQ(HermesAcpClient::lastLinesOf(QString(300, 'x')), QString(200, 'x') + "…");
    EXPECT_EQ(HermesAcpClient::lastLinesOf(" \n"), "");
}

}  // namespace
}  // namespace ostrel::test
