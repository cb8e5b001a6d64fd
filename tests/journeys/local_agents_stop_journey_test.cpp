// A user's agent runs a long command (the fake program starts it in a session of its own, as the
// real programs do). Stop in the composer and Stop in the activity log end the program and the
// command, and the chat says Stopped once they are gone; Codex's exec turns stop the same way.
// Quitting the app mid-command, or killing it outright, leaves no agent program or command
// behind, and after the restart the chat says which message was cut short. A program killed
// mid-turn is reported in a few words, not with its output.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"
#include "tests/support/agent_fakes/agent_fakes.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

// Drives a desktop app against fake agent programs and judges each stop from two sides: what the
// window shows and which processes are left. The setup helpers put the fake's settings into the
// environment, install it, write the agent's binding, and then sign in and open the chat. That
// order matters, because environment and files have to be in place before the app starts. After
// that, most tests start a long command, end it in some way and poll until the processes are gone.
// The fake's log file is kept across the turns of a test, and so are the chat's texts, so checks
// on a later turn compare with a count taken earlier or look for words of their own.
const QString kStopOwner = QStringLiteral("usr_alice");

// Holds the setup and the log, process and window readers that the tests share. It keeps no
// fields: what lasts during a test is the environment, the app's folder and the fake's log in it.
class LocalAgentsStopJourney : public Journey {
protected:
    void TearDown() override {
        // The variables are set in the test process itself, so without this a scenario or log path
        // would carry over to the next test run in the same process. A new FAKE_ variable used by
        // a test here has to join this list.
        for (const char* name :
             {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_SCENARIO", "FAKE_CODEX_LOG", "FAKE_CODEX_SCENARIO", "FAKE_CODEX_APPSERVER"})
            qunsetenv(name);
        Journey::TearDown();
    }

    ::testing::AssertionResult bindAgent(const App& app, const QString& name, const QString& hostId) {
        // Each agent gets a folder of its own under the app's, for example <app
        // folder>/home/Runner for "Runner". The binding has to be written before startSignedIn,
        // which is the order the tests keep.
        QJsonObject binding = pairLocalAgent(service(), kStopOwner, name, app.folder() + QStringLiteral("/home/") + name);
        // A pairing that failed shows as a missing or empty token, because value() on an absent
        // key gives an empty string. Stopping here names the cause instead of leaving a later wait
        // for the chat to time out.
        if (binding.value("access_token").toString().isEmpty()) return ::testing::AssertionFailure() << "no pairing";
        binding.insert(QStringLiteral("host_id"), hostId);
        QDir().mkpath(binding.value("workdir").toString());
        if (!bindLocalAgents(app, QJsonArray{binding})) return ::testing::AssertionFailure() << "no bindings file";
        return ::testing::AssertionSuccess();
    }
    /// Signed in, in the chat of her agent "Runner" on the fake Claude Code, whose turns run a long
    /// command; the fake logs to `log`.
    ::testing::AssertionResult openClaudeAgentChat(App& app, const QString& log) {
        // Set before the app starts, because a process gets its environment when it is launched; a
        // change made here later would not reach an app that is already running.
        qputenv("FAKE_CLAUDE_LOG", log.toUtf8());
        qputenv("FAKE_CLAUDE_SCENARIO", "long-command");
        if (!installFakeProgram(app, QStringLiteral("fake_claude.py"), QStringLiteral("claude")))
            return ::testing::AssertionFailure() << "no fake program";
        // The helper's own result is returned as it is, so the test's failure message names the
        // step that broke, such as "no pairing".
        if (::testing::AssertionResult bound = bindAgent(app, QStringLiteral("Runner"), QStringLiteral("claudecode")); !bound)
            return bound;
        if (::testing::AssertionResult started = startSignedIn(app, kStopOwner); !started) return started;
        if (!app.openChat(QStringLiteral("Runner"))) return ::testing::AssertionFailure() << app.describe().toStdString();
        return ::testing::AssertionSuccess();
    }
    /// Signed in, in the chat of her agent "Coder" on the fake Codex, whose turns go through the
    /// program's server (her configuration names no provider of her own), playing `scenario`.
    ::testing::AssertionResult openCodexServerChat(App& app, const QString& log, const QByteArray& scenario) {
        qputenv("FAKE_CODEX_LOG", log.toUtf8());
        qputenv("FAKE_CODEX_APPSERVER", scenario);
        if (!installFakeProgram(app, QStringLiteral("fake_codex.py"), QStringLiteral("codex")))
            return ::testing::AssertionFailure() << "no fake program";
        QDir().mkpath(app.folder() + QStringLiteral("/home/.codex"));
        // Opening with Truncate and closing at once leaves an empty file, which is all this case
        // needs. The exec test differs here: it calls writeCodexRelayConfig to name a provider.
        QFile config(app.folder() + QStringLiteral("/home/.codex/config.toml"));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) return ::testing::AssertionFailure() << "no config";
        config.close();
        if (::testing::AssertionResult bound = bindAgent(app, QStringLiteral("Coder"), QStringLiteral("codex")); !bound)
            return bound;
        if (::testing::AssertionResult started = startSignedIn(app, kStopOwner); !started) return started;
        if (!app.openChat(QStringLiteral("Coder"))) return ::testing::AssertionFailure() << app.describe().toStdString();
        return ::testing::AssertionSuccess();
    }
    /// Every line the fake logged that has `key`, in order.
    static QList<QJsonObject> loggedWith(const QString& path, const QString& key) {
        // The file is read afresh on each call, so this can be polled while the fake is still
        // writing. A half-written last line does not parse, gives an empty object and is skipped
        // until a later call. Only the key's presence counts: an entry with "ran_command": false
        // is returned too, and the caller looks at the value.
        QList<QJsonObject> entries;
        for (const QString& line : readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
            if (entry.contains(key)) entries.push_back(entry);
        }
        return entries;
    }
    /// Whether the process ignores SIGTERM (its status's SigIgn mask).
    static bool ignoresTerm(pid_t pid) {
        // Linux only: the mask is hexadecimal, and signal n is bit n - 1. SIGTERM is 15, so the
        // bit is 1 << 14, or 0x4000; "SigIgn: 0000000000004000" gives true. mid(7) drops the seven
        // characters of "SigIgn:". A process that catches SIGTERM with a handler does not count,
        // and a status without this line gives false.
        for (const QString& line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QStringLiteral("SigIgn:"))) continue;
            bool ok = false;
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask & (1ULL << (SIGTERM - 1))) != 0;
        }
        return false;
    }
    /// Sends a slash command as typed: Escape closes the commands the composer offers for it, and
    /// Return sends it.
    static bool sendCommand(App& app, const QString& command) {
        if (!app.type({{"object", "composer-field"}}, command)) return false;
        // The overlay not showing within three seconds is no failure, and Return is then pressed
        // directly. When it does show it has to be closed first, as Return could otherwise go to
        // the overlay's choice instead of sending the text.
        if (app.waitFor({{"object", "slashCommandOverlay"}}, 3s) && !app.key(QStringLiteral("Escape"))) return false;
        return app.key(QStringLiteral("Return"));
    }
    /// How many of the window's texts read `text`.
    static int shownCount(App& app, const QString& text) {
        // Compares whole texts, so a longer sentence that merely contains `text` is not counted.
        // Tests take this count before an action and wait for it to grow, since a line from an
        // earlier turn stays in the chat and would satisfy a plain wait.
        int count = 0;
        for (const QString& shown : app.texts())
            if (shown == text) ++count;
        return count;
    }
};

// Runs two turns in one chat, one for each way to stop. The number startLongCommand returns
// identifies the turn's program, and turnProcesses is polled with it until nothing of that turn is
// left; zero or less means the command never got going, and the log is printed.
TEST_F(LocalAgentsStopJourney, claude_code_stops_from_the_composer_and_from_the_log_with_every_process_of_the_turn) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_claude.log");
    ASSERT_TRUE(openClaudeAgentChat(alice, log));
    const AppLocalizations& texts = alice.l10n();

    // From the composer.
    const qint64 first = startLongCommand(alice, log, QStringLiteral("run the long one"));
    ASSERT_GT(first, 0) << readFile(log).toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("claude-running")).isEmpty());
    ASSERT_TRUE(sendCommand(alice, QStringLiteral("/stop")));
    ASSERT_TRUE(alice.waitText(texts.localAgentStopDone(), {}, 60s)) << alice.describe().toStdString();
    EXPECT_TRUE(eventually([&] { return turnProcesses(first).isEmpty(); }, 30s))
        << "left running: " << turnProcesses(first).size();
    EXPECT_FALSE(alice.shot(QStringLiteral("claude-stopped-composer")).isEmpty());

    // From the activity log, which the status line opens: the program names no process for its
    // command, so Stop there stops the turn.
    const qint64 second = startLongCommand(alice, log, QStringLiteral("run it again"));
    ASSERT_GT(second, 0) << readFile(log).toStdString();
    // The first stop's line is still in the chat, so waiting for the text alone would succeed at
    // once. With one line before, the check further down needs a second.
    const int stoppedBefore = shownCount(alice, texts.localAgentStopDone());
    ASSERT_TRUE(alice.click({{"object", "agentActivityStatusLine"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "localAgentActivityTimeline"}}));
    ASSERT_TRUE(alice.waitFor({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}))
        << alice.describe().toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("claude-log-running")).isEmpty());
    ASSERT_TRUE(alice.click({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}));
    EXPECT_TRUE(eventually([&] { return turnProcesses(second).isEmpty(); }, 30s))
        << "left running: " << turnProcesses(second).size();
    // The button going away and the row reading as finished are checked separately: a row could
    // lose its button and still report that the stop was not confirmed.
    EXPECT_TRUE(alice.waitGone({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}, 30s));
    EXPECT_TRUE(alice.waitText(texts.localAgentActivityFinished(), QStringLiteral("localAgentActivityTimeline"), 30s))
        << "the stopped command has ended, not \"could not confirm\"";
    EXPECT_FALSE(alice.shot(QStringLiteral("claude-log-stopped")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(eventually([&] { return shownCount(alice, texts.localAgentStopDone()) > stoppedBefore; }, 30s))
        << "the chat says Stopped for this stop too"
        << alice.describe().toStdString();
    // Covers both turns, as they write to the same log. It comes last so that a program that
    // outlived its stop has had time to make the request.
    EXPECT_TRUE(logged(log, QStringLiteral("model_request")).isEmpty()) << "a stopped program went on";
}

TEST_F(LocalAgentsStopJourney, a_codex_exec_turn_stops_with_its_command) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_codex.log");
    qputenv("FAKE_CODEX_LOG", log.toUtf8());
    // This variable picks the scenario for exec turns; the tests that go through the program's
    // server set FAKE_CODEX_APPSERVER instead.
    qputenv("FAKE_CODEX_SCENARIO", "long-command");
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_codex.py"), QStringLiteral("codex")));
    // Her own configuration names another model provider: turns run through `codex exec`.
    ASSERT_TRUE(writeCodexRelayConfig(alice, service().origin()));
    ASSERT_TRUE(bindAgent(alice, QStringLiteral("Coder"), QStringLiteral("codex")));
    ASSERT_TRUE(startSignedIn(alice, kStopOwner));
    const AppLocalizations& texts = alice.l10n();
    ASSERT_TRUE(alice.openChat(QStringLiteral("Coder"))) << alice.describe().toStdString();

    const qint64 program = startLongCommand(alice, log, QStringLiteral("run the long build"));
    ASSERT_GT(program, 0) << readFile(log).toStdString();
    // The status line has to be seen before the stop. Otherwise the later wait for it to go would
    // also pass if it had never appeared.
    ASSERT_TRUE(alice.waitFor({{"object", "agentActivityStatusLine"}}, 30s));
    ASSERT_TRUE(sendCommand(alice, QStringLiteral("/stop")));
    ASSERT_TRUE(alice.waitText(texts.localAgentStopDone(), {}, 60s)) << alice.describe().toStdString();
    EXPECT_TRUE(eventually([&] { return turnProcesses(program).isEmpty(); }, 30s))
        << "left running: " << turnProcesses(program).size();
    EXPECT_TRUE(alice.waitGone({{"object", "agentActivityStatusLine"}}, 30s)) << "the header keeps saying Running";
    EXPECT_EQ(shownCount(alice, texts.localAgentStopNothing()), 0);
    EXPECT_FALSE(alice.shot(QStringLiteral("codex-stopped")).isEmpty());
    EXPECT_TRUE(logged(log, QStringLiteral("model_request")).isEmpty()) << "a stopped program went on";
}

TEST_F(LocalAgentsStopJourney, quitting_or_killing_the_app_ends_its_agents_and_the_cut_turn_is_told_after_the_restart) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_claude.log");
    ASSERT_TRUE(openClaudeAgentChat(alice, log));
    const AppLocalizations& texts = alice.l10n();

    // Quit from the app.
    const qint64 quitTurn = startLongCommand(alice, log, QStringLiteral("build the quarterly report"));
    ASSERT_GT(quitTurn, 0) << readFile(log).toStdString();
    // The processes are checked while the app is still down, before the restart, so their end
    // cannot be credited to something the new run does at startup.
    ASSERT_TRUE(alice.quit());
    EXPECT_TRUE(eventually([&] { return turnProcesses(quitTurn).isEmpty(); }, 30s))
        << "left running after the quit: " << turnProcesses(quitTurn).size();
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.openChat(QStringLiteral("Runner"))) << alice.describe().toStdString();
    EXPECT_TRUE(alice.waitText(texts.localAgentTurnInterrupted(QStringLiteral("build the quarterly report")), {}, 60s))
        << alice.describe().toStdString();
    EXPECT_FALSE(alice.shot(QStringLiteral("interrupted-after-quit")).isEmpty());

    // Killed outright: nothing of the app runs to end its children, they end themselves.
    const qint64 killTurn = startLongCommand(alice, log, QStringLiteral("now the yearly one"));
    ASSERT_GT(killTurn, 0) << readFile(log).toStdString();
    alice.kill();
    EXPECT_TRUE(eventually([&] { return turnProcesses(killTurn).isEmpty(); }, 30s))
        << "left running after SIGKILL: " << turnProcesses(killTurn).size();
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.openChat(QStringLiteral("Runner"))) << alice.describe().toStdString();
    EXPECT_TRUE(alice.waitText(texts.localAgentTurnInterrupted(QStringLiteral("now the yearly one")), {}, 60s))
        << alice.describe().toStdString();
    // One check serves both turns, because the log lies in the app's folder and is kept over the
    // restarts.
    EXPECT_TRUE(logged(log, QStringLiteral("model_request")).isEmpty()) << "a program asked its model after the quit";
    EXPECT_FALSE(alice.shot(QStringLiteral("interrupted-after-kill")).isEmpty());
}

TEST_F(LocalAgentsStopJourney, a_program_killed_mid_turn_is_told_in_a_few_words) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("zh")});
    const QString log = alice.folder() + QStringLiteral("/fake_claude.log");
    ASSERT_TRUE(openClaudeAgentChat(alice, log));
    const AppLocalizations& texts = alice.l10n();

    const qint64 program = startLongCommand(alice, log, QStringLiteral("run the long one"));
    ASSERT_GT(program, 0) << readFile(log).toStdString();
    // The signal goes to the agent program alone. Its command runs in another session and is not
    // hit by it, which is why the end of the test checks separately that the command is gone as
    // well.
    ASSERT_EQ(::kill(pid_t(program), SIGKILL), 0);
    // The expected text is built in two layers, the phrase for the signal set into the general
    // failure sentence, and is compared in the app's language, Chinese here.
    const QString reason = texts.localAgentFailureOtherDetail(texts.localAgentProcessEndedBySignal(QStringLiteral("9 (SIGKILL)")));
    ASSERT_TRUE(alice.waitText(reason, {}, 60s)) << alice.describe().toStdString();
    // A brace would point to raw JSON from the program, and the app's folder to a path out of its
    // output. Every text in the window is checked, not just the failure line.
    for (const QString& shown : alice.texts()) {
        EXPECT_FALSE(shown.contains(QLatin1Char('{'))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(alice.folder())) << shown.toStdString();
    }
    EXPECT_TRUE(eventually([&] { return turnProcesses(program).isEmpty(); }, 30s)) << "its command lives on";
    EXPECT_FALSE(alice.shot(QStringLiteral("killed-program")).isEmpty());
}

// Here the turn is stopped before its command has begun, so there is no process to look for. The
// proof is the fake's own "ran_command" entry, which has to exist and be false.
TEST_F(LocalAgentsStopJourney, stop_while_a_card_waits_for_her_answer_stops_the_turn_and_nothing_runs) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_codex.log");
    ASSERT_TRUE(openCodexServerChat(alice, log, "reply"));
    const AppLocalizations& texts = alice.l10n();

    // The program asks before it runs its command; the agent waits for her, and says nothing.
    ASSERT_TRUE(alice.sendText(QStringLiteral("build and deploy the site")));
    ASSERT_TRUE(alice.waitFor({{"object", "ask-card-command"}}, 60s)) << alice.describe().toStdString();
    ASSERT_TRUE(alice.waitFor({{"object", "trailing-stop-button"}}, 30s)) << "no Stop while the card waits";
    EXPECT_FALSE(alice.shot(QStringLiteral("card-waits-stop-offered")).isEmpty());
    ASSERT_TRUE(alice.click({{"object", "trailing-stop-button"}}));

    EXPECT_TRUE(alice.waitText(texts.agentAskCardStopped(), {}, 60s)) << alice.describe().toStdString();
    EXPECT_TRUE(alice.waitText(texts.localAgentStopDone(), {}, 60s)) << alice.describe().toStdString();
    // Waiting for an entry first is what gives the loop below its force: over an empty list it
    // would check nothing and pass.
    EXPECT_TRUE(eventually([&] { return !loggedWith(log, QStringLiteral("ran_command")).isEmpty(); }, 30s))
        << readFile(log).toStdString();
    for (const QJsonObject& entry : loggedWith(log, QStringLiteral("ran_command")))
        EXPECT_FALSE(entry.value("ran_command").toBool()) << "the command ran after the stop";
    // These counts of zero are read after the stop texts were waited for, so they are not taken
    // before the chat had a chance to tell the outcome.
    EXPECT_EQ(shownCount(alice, texts.localAgentAskAckTimeout(90)), 0) << "the stop was told as nobody answering";
    EXPECT_EQ(shownCount(alice, texts.agentAskCardExpiredPermission()), 0);
    EXPECT_TRUE(alice.waitGone({{"object", "trailing-stop-button"}}, 30s)) << "Stop stays after the turn ended";
    EXPECT_FALSE(alice.shot(QStringLiteral("card-stopped")).isEmpty());
}

// Unlike the other stops, this one ends only the command and leaves the program running, so the
// turn goes on to the program's reply. Both kinds run in the same chat, which is why marks, rows
// and replies are each counted against what the first kind left behind.
TEST_F(LocalAgentsStopJourney, the_activity_logs_stop_ends_a_command_that_ignores_sigterm_and_one_that_left_its_parent) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    const QString log = alice.folder() + QStringLiteral("/fake_codex.log");
    ASSERT_TRUE(openCodexServerChat(alice, log, "reply"));
    const AppLocalizations& texts = alice.l10n();

    // Rows expected to have ended so far: 1 after "stubborn", 2 after "detached", since the first
    // row stays in the log.
    int ended = 0;
    for (const QString& kind : {QStringLiteral("stubborn"), QStringLiteral("detached")}) {
        SCOPED_TRACE(kind.toStdString());
        // Marks from the earlier kind stay in the log. Only an entry beyond this count belongs to
        // the new command; without it the second pass would take up the first, already ended mark.
        const qsizetype before = loggedWith(log, QStringLiteral("command_mark")).size();
        ASSERT_TRUE(alice.sendText(QStringLiteral("run the %1 build").arg(kind)));
        QByteArray mark;
        // The command runs: a shell that ignores SIGTERM with its sleep, or a shell and the sleep
        // that double-forked away from it.
        ASSERT_TRUE(eventually(
            [&] {
                const QList<QJsonObject> marks = loggedWith(log, QStringLiteral("command_mark"));
                if (marks.size() <= before) return false;
                // Kept outside the lambda because the checks after the stop look for the same
                // processes. Finding them by mark rather than by parent still counts the sleep
                // that has left its shell.
                mark = "OSTREL_COMMAND_OF=" + marks.last().value("command_mark").toString().toUtf8();
                const QList<pid_t> running = test::processesWithMarker(mark);
                if (kind == QStringLiteral("detached")) return running.size() >= 2;
                // all_of is true for an empty list, so the emptiness check is needed. Each process
                // must already ignore SIGTERM before Stop is pressed; a stop that came sooner
                // could end the command with a plain SIGTERM and would not test the harder case.
                return !running.isEmpty() && std::all_of(running.begin(), running.end(), ignoresTerm);
            },
            60s))
            << readFile(log).toStdString();
        ASSERT_TRUE(alice.click({{"object", "agentActivityStatusLine"}})) << alice.describe().toStdString();
        ASSERT_TRUE(alice.waitFor({{"object", "localAgentActivityTimeline"}}));
        ASSERT_TRUE(alice.waitFor({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}))
            << alice.describe().toStdString();
        EXPECT_FALSE(alice.shot(QStringLiteral("log-%1-running").arg(kind)).isEmpty());
        // Read before the click, as the reply may follow the stop quickly. On the second pass the
        // first reply is already in the chat.
        const int repliesBefore = shownCount(alice, QStringLiteral("the build was stopped"));
        ASSERT_TRUE(alice.click({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}));

        EXPECT_TRUE(eventually([&] { return test::processesWithMarker(mark).isEmpty(); }, 30s))
            << "left running: " << test::processesWithMarker(mark).size();
        EXPECT_TRUE(alice.waitGone({{"within", "localAgentActivityTimeline"}, {"object", "activityRowStop"}}, 30s));
        ++ended;
        EXPECT_TRUE(eventually(
            [&] {
                int says = 0;
                for (const QString& shown : alice.texts({{"within", "localAgentActivityTimeline"}})) {
                    // A single row that still begins with the running label fails this round.
                    // Otherwise the ended rows, whether they read as failed or finished, must
                    // equal `ended` exactly, so a missing or an extra row fails too.
                    if (shown.startsWith(texts.localAgentActivityRunning())) return false;
                    if (shown == texts.localAgentActivityFailed() || shown == texts.localAgentActivityFinished()) ++says;
                }
                return says == ended;
            },
            30s))
            << "the row still says it runs: " << alice.texts({{"within", "localAgentActivityTimeline"}}).join(u'|').toStdString();
        EXPECT_EQ(shownCount(alice, texts.localAgentActivityStopFailed()), 0);
        EXPECT_FALSE(alice.shot(QStringLiteral("log-%1-stopped").arg(kind)).isEmpty());
        // The log has to be closed before the next pass, which types into the chat and opens the
        // log again through the status line.
        ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
        ASSERT_TRUE(alice.waitGone({{"object", "localAgentActivityTimeline"}}));
        // The program itself was left alone: it tells how its command ended.
        EXPECT_TRUE(eventually([&] { return shownCount(alice, QStringLiteral("the build was stopped")) > repliesBefore; }, 60s))
            << "the turn ends with the program's own reply";
    }
}

}  // namespace
}  // namespace ostrel::journey
