/*
 * Runs real child processes and checks what the runner reports about them: exit code, signal,
 * output, time-out and the end of the whole process tree. Short-lived cases go through the
 * fixture's run(), which blocks on runProcess; long-lived ones hold a ChildProcess and drive it
 * with start, write, close and kill. Most launches use a scripted fake whose arguments are the
 * steps it performs. Process groups that may outlive a case are collected in m_groups, and the
 * fixture kills them afterwards. Two cases go further and end trees through the reaper and through
 * the watchdog's shell script.
 */
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/l10n/app_localizations.h"
#include "app/core/services/local_agent/child_process_reaper.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/agent_fakes/agent_fakes.h"
#include "tests/support/ui_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Real children, real time; the runner's own bounds shortened where a case waits on them.
class ChildProcessTest : public ::testing::Test {
protected:
    // All groups are signalled first and waited for together, so the 10 s bound covers them as a
    // whole. A negative pid addresses a process group; a group that has already gone merely makes
    // kill fail, which is harmless here. An entry of 0 must never get into m_groups, because
    // kill(-0) would hit the test's own group.
    void TearDown() override {
        for (const pid_t group : m_groups) ::kill(-group, SIGKILL);
        EXPECT_TRUE(test::waitUntil([this] {
            for (const pid_t group : m_groups)
                if (test::processGroupExists(group)) return false;
            return true;
        }, 10s)) << "a process group outlived its test";
        // Runs after the wait, so that children killed just above have had time to be reaped.
        EXPECT_TRUE(test::zombieChildren().isEmpty()) << "an ended child was never reaped";
    }

    // The order of the steps matters: a step that prints before another one acts lets a case wait
    // for that point.
    static ProcessLaunch fake(QStringList steps) {
        return ProcessLaunch{.program = test::agentFake(QStringLiteral("fake_child.py")), .arguments = std::move(steps)};
    }

    // `timeout` is the limit under test and goes to the runner; the fixed 60 s goes to runTask and
    // bounds the test's own wait.
    ProcessRunResult run(ProcessLaunch launch, std::chrono::milliseconds timeout, ProcessRunOptions options = {}) {
        return runTask(runProcess(std::move(launch), timeout, scheduler, std::move(options)), 60s);
    }

    /// The group of a child that printed "pid PID"; it is killed after the test.
    pid_t groupFrom(const QString& output) {
        const auto match = QRegularExpression(QStringLiteral("pid (\\d+)")).match(output);
        // Without a "pid N" line the answer is 0 and nothing is registered, so callers that go on
        // to use the group must check for 0 first.
        if (!match.hasMatch()) return 0;
        const pid_t group = match.captured(1).toInt();
        // Registered before the caller asserts anything, so a case that fails early still has its
        // group killed by TearDown. The printed pid serves as the group id, which holds as long as
        // the child leads its own group.
        m_groups.push_back(group);
        return group;
    }

    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    // Positive group ids only; a group that has already ended may stay in the list.
    QList<pid_t> m_groups;
};

TEST_F(ChildProcessTest, runs_to_completion) {
    struct Case {
        const char* name;
        ProcessLaunch launch;
        std::optional<QByteArray> input;
        QString output;
        int exitCode;
    };
    // The second cat-stdin case has no input at all: it can reach "end" only if the runner closes
    // the child's standard input, otherwise the child would block until the 30 s limit.
    const QList<Case> cases = {
        {"prints and exits 0", fake({"print", "hello", "exit", "0"}), std::nullopt, "hello\n", 0},
        {"exit code kept", fake({"print", "x", "exit", "3"}), std::nullopt, "x\n", 3},
        {"input written and closed", fake({"cat-stdin"}), QByteArray("abc\ndef"), "abc\ndef", 0},
        {"input closed when none is given", fake({"cat-stdin", "print", "end"}), std::nullopt, "end\n", 0},
        {"exactly the given environment",
         ProcessLaunch{.program = "/bin/sh",
                     .arguments = {"-c", "echo \"[$ONLY_THIS][$HOME]\""},
                     .environment = [] {
                         // A default-constructed environment starts empty and inherits nothing, so
                         // HOME is unset in the shell and its brackets come out empty: "[1][]".
                         QProcessEnvironment env;
                         env.insert("ONLY_THIS", "1");
                         return env;
                     }()},
         std::nullopt, "[1][]\n", 0},
        {"working folder", ProcessLaunch{.program = "/bin/pwd", .workingDirectory = "/usr"}, std::nullopt, "/usr\n", 0},
    };
    for (const Case& c : cases) {
        const ProcessRunResult result = run(c.launch, 30s, {.standardInput = c.input});
        EXPECT_FALSE(result.error) << c.name << ": " << result.error.value_or(QString()).toStdString();
        EXPECT_FALSE(result.timedOut) << c.name;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(result.standardOutput, c.output) << c.name;
    }
}

TEST_F(ChildProcessTest, start_failures_are_results_with_qt_text) {
    // Two separate ways to fail: the program is missing, or the program exists but its working
    // folder does not.
    const QList<ProcessLaunch> launches = {
        ProcessLaunch{.program = "/nonexistent/agent-program"},
        ProcessLaunch{.program = "/bin/true", .workingDirectory = "/nonexistent/folder"},
    };
    for (const ProcessLaunch& launch : launches) {
        const ProcessRunResult result = run(launch, 30s);
        // An ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(result.error) << launch.program.toStdString();
        EXPECT_FALSE(result.error->isEmpty());
        EXPECT_FALSE(result.timedOut);
        // A time-out and a death by signal also give -1, so a caller has to look at error,
        // timedOut and exitSignal to tell these ends apart.
        EXPECT_EQ(result.exitCode, -1);
    }
}

// Both sleeps last 60 s, longer than either limit tried, so the run can end in time only through
// the kill.
TEST_F(ChildProcessTest, past_the_limit_the_whole_group_is_killed) {
    // The limit has to outlast the start of the fake and its grandchild; a machine too busy to
    // start them within it gets a longer one.
    ProcessRunResult result;
    pid_t group = 0;
    for (const std::chrono::milliseconds limit : {5s, 20s}) {
        result = run(fake({"pid", "grandchild", "60", "sleep", "60"}), limit);
        // Called on each pass, so the groups of both attempts are registered for cleanup, while
        // `group` keeps the latest one.
        group = groupFrom(result.standardOutput);
        if (result.standardOutput.contains("grandchild ")) break;
    }
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.error);
    EXPECT_TRUE(result.standardOutput.contains("grandchild ")) << "output up to the kill is kept";
    // 0 means that no pid line was captured, and then there is no group whose end could be
    // checked.
    ASSERT_GT(group, 0);
    // Reaping the killed grandchild is up to init; it takes a moment, not a minute.
    EXPECT_TRUE(test::waitUntil([group] { return !test::processGroupExists(group); }, 10s));
}

TEST_F(ChildProcessTest, an_exit_is_answered_while_a_grandchild_holds_the_output) {
    QElapsedTimer elapsed;
    elapsed.start();
    // The 60 s hold is twice the 30 s allowed below. A runner that waited for the end of the pipe
    // instead of the child's exit would therefore miss the bound.
    const ProcessRunResult result = run(fake({"pid", "hold-stdout", "60", "print", "done", "exit", "0"}), 60s);
    // Called for its side effect: the process holding the pipe is still alive here, and
    // registering the group lets TearDown kill it.
    groupFrom(result.standardOutput);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.standardOutput.endsWith("done\n"));
    EXPECT_LT(elapsed.elapsed(), 30'000) << "the runner waited for the grandchild's end of the pipe";
}

TEST_F(ChildProcessTest, a_flood_on_standard_error_keeps_its_first_and_last_parts) {
    constexpr qint64 flood = 50LL * 1024 * 1024;
    const ProcessRunResult result = run(fake({"flood-stderr", QString::number(flood), "exit", "0"}), 60s);
    EXPECT_EQ(result.exitCode, 0);
    const QString& err = result.standardError;
    EXPECT_TRUE(err.startsWith("HEADxxx"));
    EXPECT_TRUE(err.endsWith("xxxTAIL"));
    // The middle of the text is replaced by a notice, and the extra 200 leaves room for it between
    // the two kept parts. The flood is plain ASCII, so characters can be counted as bytes.
    EXPECT_LT(err.size(), 2 * kProcessStderrKeepBytes + 200);
    // HEAD and TAIL add 4 bytes each to the filler: 52,428,800 + 8 = 52,428,808 bytes in all. The
    // notice must give that total less the two kept parts.
    const qint64 total = flood + 8;
    EXPECT_TRUE(err.contains(QString::number(total - 2 * kProcessStderrKeepBytes) + " bytes left out"));
}

TEST_F(ChildProcessTest, malformed_utf8_is_replaced_and_nothing_around_it_is_lost) {
    const ProcessRunResult result = run(fake({"print", "A", "invalid-utf8", "print", "B"}), 30s);
    const QString& out = result.standardOutput;
    // Only the two ends are compared, which leaves open how many replacement characters the
    // malformed bytes turn into.
    EXPECT_TRUE(out.startsWith("A\nbefore \uFFFD")) << out.toStdString();
    EXPECT_TRUE(out.endsWith("\uFFFD after\nB\n")) << out.toStdString();

    QStringList lines;
    // The same steps again with a line callback, since text handed over line by line has to
    // survive the bad bytes just as the collected output does.
    run(fake({"print", "A", "invalid-utf8", "print", "B"}), 30s,
        {.onLine = [&lines](const QString& line) { lines.push_back(line); }});
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "A");
    EXPECT_TRUE(lines[1].startsWith("before \uFFFD") && lines[1].endsWith("\uFFFD after"));
    EXPECT_EQ(lines[2], "B");
}

TEST_F(ChildProcessTest, output_is_handed_over_line_by_line_and_an_overlong_line_is_dropped) {
    struct Case {
        const char* name;
        QStringList steps;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"many lines across reads", {"lines", "3000", "300"}, QStringList(3000, QString(300, u'y'))},
        {"last line without an end", {"print", "a", "cat-stdin"}, {"a", "tail"}},
        {"a line over the cap",
         {"print", "first", "long-line", QString::number(kProcessMaxLineBytes + 10), "print", "last"},
         {"first", "last"}},
    };
    for (const Case& c : cases) {
        QStringList lines;
        const ProcessRunResult result =
            run(fake(c.steps), 60s,
                {.standardInput = QByteArray("tail"), .onLine = [&lines](const QString& line) { lines.push_back(line); }});
        EXPECT_EQ(result.exitCode, 0) << c.name;
        // With onLine set, lines go to the callback and the collected output stays empty.
        EXPECT_TRUE(result.standardOutput.isEmpty()) << c.name;
        EXPECT_EQ(lines, c.expected) << c.name;
    }
}

TEST_F(ChildProcessTest, a_long_lived_child_answers_lines_until_its_input_closes) {
    QStringList lines;
    // `lines` is declared before the child because the callback holds a reference to it, so it has
    // to be destroyed after the child.
    ChildProcess child(fake({"echo-lines"}), scheduler, {}, [&lines](const QString& line) { lines.push_back(line); });
    // -2 is neither an exit code nor the -1 used for an abnormal end, so it shows that the signal
    // never came.
    int exitedWith = -2;
    QObject::connect(&child, &ChildProcess::exited, [&exitedWith](int code) { exitedWith = code; });
    // start() answers with an error on failure, so an empty result means success. The exit handler
    // is connected beforehand so that even a very early exit would be seen.
    ASSERT_FALSE(runTask(child.start()));
    EXPECT_GT(child.pid(), 0);
    EXPECT_TRUE(child.isRunning());
    EXPECT_TRUE(child.writeLine("one"));
    // The answer has to come while the input is still open; a child served only once its input
    // ended would fail here.
    ASSERT_TRUE(test::waitUntil([&lines] { return lines.size() == 1; }, 30s));
    EXPECT_TRUE(child.writeLine("two"));
    // Closing straight after a write must not lose the line: "echo: two" is still expected below,
    // though a write made after the close is refused.
    child.closeInput();
    EXPECT_FALSE(child.write("late")) << "input is closed";
    EXPECT_TRUE(runTask(child.waitForExit(30s)));
    EXPECT_EQ(exitedWith, 0);
    EXPECT_EQ(lines, (QStringList{"echo: one", "echo: two"}));
}

TEST_F(ChildProcessTest, kill_ends_the_group_and_a_dropped_child_is_let_go) {
    QString firstOutput;
    {
        ChildProcess child(fake({"pid", "grandchild", "60", "sleep", "60"}), scheduler, {},
                           [&firstOutput](const QString& line) { firstOutput += line + u'\n'; });
        ASSERT_FALSE(runTask(child.start()));
        // Waits until the grandchild has reported itself; a kill sent earlier might find the child
        // alone and prove nothing about the group.
        ASSERT_TRUE(test::waitUntil([&firstOutput] { return firstOutput.contains("grandchild"); }, 30s));
        runTask(child.kill());
        EXPECT_FALSE(child.isRunning());
        EXPECT_EQ(child.exitCode(), -1);
    }
    const pid_t killed = groupFrom(firstOutput);
    EXPECT_TRUE(test::waitUntil([killed] { return !test::processGroupExists(killed); }, 10s));

    auto dropped = std::make_unique<ChildProcess>(fake({"sleep", "60"}), scheduler);
    ASSERT_FALSE(runTask(dropped->start()));
    const pid_t pid = pid_t(dropped->pid());
    // Registered before the object is dropped, so that the child is killed even if an expectation
    // below fails.
    m_groups.push_back(pid);
    dropped.reset();
    // Gives the event loop a few turns, in case dropping the object left work that would still end
    // the child.
    test::frames(3);
    // Signal 0 delivers nothing and merely tests that the pid exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "dropping the runner's object killed its child";
    ::kill(-pid, SIGKILL);
    // The released child is still reaped once it ends.
    EXPECT_TRUE(test::waitUntil([] { return test::zombieChildren().isEmpty(); }, 10s));
}

/// A launch of the fake whose every process, and every command it starts, carries `marker`.
ProcessLaunch marked(const QByteArray& marker, QStringList steps) {
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    // The marker must have the form NAME=value and is split at its first '='.
    // "OSTREL_TREE_MARK=kill-41" sets OSTREL_TREE_MARK to "kill-41", so the whole marker can be
    // searched for in the processes' environments.
    env.insert(QString::fromLatin1(marker.left(marker.indexOf('='))), QString::fromLatin1(marker.mid(marker.indexOf('=') + 1)));
    return ProcessLaunch{.program = test::agentFake(QStringLiteral("fake_child.py")), .arguments = std::move(steps),
                         .environment = env};
}

TEST_F(ChildProcessTest, kill_ends_the_whole_tree_before_it_answers_also_what_left_the_session) {
    QTemporaryDir dir;
    // The test's own pid makes the marker unique, so a second test run on the same machine is not
    // counted.
    const QByteArray marker = "OSTREL_TREE_MARK=kill-" + QByteArray::number(::getpid());
    QStringList lines;
    ChildProcess child(marked(marker, {"detached", "60", "double-fork", "60", dir.filePath("signals"), "sleep", "60"}),
                       scheduler, {}, [&lines](const QString& line) { lines.push_back(line); });
    ASSERT_FALSE(runTask(child.start()));
    // The fake, its detached shell with that shell's sleep, and the double-forked orphan.
    ASSERT_TRUE(test::waitUntil([&] { return lines.size() >= 2 && test::processesWithMarker(marker).size() >= 4; }, 30s));
    EXPECT_TRUE(ChildProcessReaper::adopted().contains(child.pid()));

    // The marker check follows with no further wait, because a true answer has to mean that the
    // tree is already gone, including the processes that left the child's session.
    EXPECT_TRUE(runTask(child.kill(), 30s));
    EXPECT_TRUE(test::processesWithMarker(marker).isEmpty()) << "kill answered while a process of the tree ran";
    EXPECT_EQ(child.exitSignal(), SIGKILL);
    // Leaving the reaper's register may need a few turns of the event loop after the kill has
    // answered.
    test::frames(3);
    EXPECT_FALSE(ChildProcessReaper::adopted().contains(child.pid())) << "an ended child stays registered";
}

TEST_F(ChildProcessTest, quitting_ends_every_tree_gently_and_within_its_bound) {
    QTemporaryDir dir;
    const QByteArray marker = "OSTREL_TREE_MARK=quit-" + QByteArray::number(::getpid());
    QStringList lines;
    ChildProcess child(marked(marker, {"tree", "2", "60", dir.filePath("signals")}), scheduler, {},
                       [&lines](const QString& line) { lines.push_back(line); });
    ASSERT_FALSE(runTask(child.start()));
    // Seven lines are awaited here and seven pids are expected in the signal file later, so the
    // whole tree is up before it is told to end.
    ASSERT_TRUE(test::waitUntil([&] { return lines.size() == 7; }, 30s));

    QElapsedTimer elapsed;
    elapsed.start();
    // Blocks until it is done, so its effect can be checked on the very next line. Its 30 s bound
    // lies well above the 20 s accepted below, which tells an early return from one that ran into
    // the bound.
    ChildProcessReaper::endAll(30s);
    EXPECT_TRUE(test::processesWithMarker(marker).isEmpty());
    EXPECT_LT(elapsed.elapsed(), 20'000) << "the nodes end on SIGTERM, long before the bound";
    QFile signals(dir.filePath("signals"));
    ASSERT_TRUE(signals.open(QIODevice::ReadOnly));
    // "label pid SIGNAL" lines. A node may get its SIGTERM twice (as a process of the tree and as a
    // member of a group the tree leads), so each node is judged by its first record.
    QHash<QString, QString> firstSignalOf;
    for (const QString& record : QString::fromUtf8(signals.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = record.split(' ');
        // The pid is the key and its first signal the value: "a 41 SIGTERM" stores 41 -> SIGTERM,
        // and any later record for 41 is ignored. Lines without exactly three fields are skipped.
        if (fields.size() == 3 && !firstSignalOf.contains(fields[1])) firstSignalOf.insert(fields[1], fields[2]);
    }
    EXPECT_EQ(firstSignalOf.size(), 7);
    for (auto node = firstSignalOf.cbegin(); node != firstSignalOf.cend(); ++node)
        EXPECT_EQ(node.value(), QStringLiteral("SIGTERM")) << "node " << node.key().toStdString() << " had no SIGTERM first";
    EXPECT_TRUE(runTask(child.waitForExit(30s)));
}

/// A stand-in for a program the watchdog runs: logs "NAME start|end NANOSECONDS" lines, and runs the
/// real one after `delayFirst` seconds on its first call.
bool writeLoggingProgram(const QString& folder, const QString& name, int delayFirst) {
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QByteArray program = name.toUtf8();
    QByteArray text = "#!/bin/sh\necho \"" + program + " start $(/bin/date +%s%N)\" >> \"$WATCHDOG_LOG\"\n";
    // mkdir succeeds just once for a given path, which makes the folder a first-call latch: with
    // grep and 4, the first call creates "$WATCHDOG_LOG.grep" and sleeps 4 s, and later calls go
    // straight on.
    if (delayFirst > 0)
        text += "if /bin/mkdir \"$WATCHDOG_LOG." + program + "\" 2>/dev/null; then /bin/sleep " +
                QByteArray::number(delayFirst) + "; fi\n";
    // The real program's status is saved before the echo, which would overwrite $?. It has to be
    // passed on, since grep reports "no match" through its exit code.
    text += "/bin/" + program + " \"$@\"\ncode=$?\necho \"" + program + " end $(/bin/date +%s%N)\" >> \"$WATCHDOG_LOG\"\nexit $code\n";
    file.write(text);
    file.close();
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(ChildProcessTest, the_watchdog_counts_the_grace_from_the_apps_end_and_reads_the_marks_with_one_program_a_sweep) {
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // Its first sweep takes 4 s, as it can on a loaded machine: longer than the grace.
    ASSERT_TRUE(writeLoggingProgram(bin, "grep", 4));
    ASSERT_TRUE(writeLoggingProgram(bin, "sleep", 0));
    const QString log = dir.filePath("programs");
    // The marks are this id, a dot and a number. With pid 123 the app is "watched123" and the
    // bystander's mark is "watched1230.1", so a match on the bare prefix without the dot would end
    // the wrong process.
    const QByteArray app = "watched" + QByteArray::number(::getpid());

    // Processes of the watched app, one that ends on SIGTERM and one that ignores it, and one of
    // another app.
    std::vector<std::unique_ptr<QProcess>> processes;
    const auto start = [&](const QByteArray& mark, QStringList steps) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert(QString::fromLatin1(kTreeMarkName), QString::fromLatin1(mark));
        process->setProcessEnvironment(env);
        process->setProgram(test::agentFake(QStringLiteral("fake_child.py")));
        process->setArguments(std::move(steps));
        process->start();
        EXPECT_TRUE(process->waitForStarted(30'000));
        // The first output shows that the earlier steps are done. For the stubborn process
        // "ignore-term" comes before "pid", so SIGTERM is already ignored once its line arrives.
        EXPECT_TRUE(process->waitForReadyRead(30'000)) << "the fake said nothing";
        processes.push_back(std::move(process));
        // The vector owns the process; the raw pointer stays valid when the vector grows, because
        // only the unique_ptrs move.
        return processes.back().get();
    };
    QProcess* gentle = start(app + ".1", {"pid", "sleep", "60"});
    QProcess* stubborn = start(app + ".2", {"ignore-term", "pid", "sleep", "60"});
    QProcess* bystander = start(app + "0.1", {"pid", "sleep", "60"});

    QProcess watchdog;
    QProcessEnvironment env;
    env.insert("PATH", bin + ":/usr/bin:/bin");
    env.insert("OSTREL_WATCHED_APP", QString::fromLatin1(app));
    env.insert("WATCHDOG_LOG", log);
    watchdog.setProcessEnvironment(env);
    // With sh -c the argument after the script becomes $0, not a parameter of the script.
    watchdog.start("/bin/sh", {"-c", QString::fromLatin1(watchdogScript()), "ostrel-watchdog"});
    ASSERT_TRUE(watchdog.waitForStarted(30'000));
    // The app ends: the watchdog's input reaches its end.
    watchdog.closeWriteChannel();
    EXPECT_TRUE(test::waitUntil([&] { return watchdog.state() == QProcess::NotRunning; }, 120s));
    // A watchdog that overran the wait is killed here, so that it does not go on sweeping during
    // later tests.
    if (watchdog.state() != QProcess::NotRunning) ::kill(pid_t(watchdog.processId()), SIGKILL);

    EXPECT_TRUE(test::waitUntil([&] { return gentle->state() == QProcess::NotRunning && stubborn->state() == QProcess::NotRunning; }, 30s));
    EXPECT_EQ(gentle->exitStatus(), QProcess::CrashExit);
    // After a CrashExit on Unix, Qt's exitCode() holds the number of the signal that ended the
    // process.
    EXPECT_EQ(gentle->exitCode(), SIGTERM);
    EXPECT_EQ(stubborn->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(stubborn->exitCode(), SIGKILL);
    EXPECT_EQ(bystander->state(), QProcess::Running) << "another app's process was ended";

    QFile programs(log);
    ASSERT_TRUE(programs.open(QIODevice::ReadOnly));
    QStringList greps;
    std::optional<qint64> graceStart;
    std::optional<qint64> firstSweepEnd;
    for (const QString& line : QString::fromUtf8(programs.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ');
        ASSERT_EQ(fields.size(), 3) << line.toStdString();
        if (fields[0] == "grep" && fields[1] == "start") greps.push_back(line);
        if (fields[0] == "grep" && fields[1] == "end" && !firstSweepEnd) firstSweepEnd = fields[2].toLongLong();
        if (fields[0] == "sleep" && fields[1] == "start" && !graceStart) graceStart = fields[2].toLongLong();
    }
    // A sweep, and a few more KILL sweeps at most for what forked meanwhile: not one per process.
    EXPECT_LE(greps.size(), 7);
    ASSERT_TRUE(graceStart && firstSweepEnd);
    // The first grep is held up for 4 s. If it starts at 0 s and ends just after 4 s, the grace's
    // sleep has to start before then, which shows that the two run side by side.
    EXPECT_LT(*graceStart, *firstSweepEnd) << "the grace began only after the first sweep";

    // The bystander is expected to be running still; the other two are caught here only if the
    // watchdog failed to end them.
    for (const auto& process : processes) {
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(30'000);
    }
}

TEST_F(ChildProcessTest, a_signal_that_ended_the_child_is_its_reason) {
    const ProcessRunResult killed = run(fake({"kill-self", "9"}), 30s);
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_EQ(killed.exitSignal, SIGKILL);
    EXPECT_EQ(describeProcessEnd(killed), "ended by signal 9 (SIGKILL)");
    const ProcessRunResult failed = run(fake({"exit", "3"}), 30s);
    EXPECT_FALSE(failed.exitSignal);
    EXPECT_EQ(describeProcessEnd(failed), "exited with code 3");
    EXPECT_EQ(describeProcessEnd(run(fake({"exit", "0"}), 30s)), "");

    // The words follow the app's language; the signal's own name stays as the system spells it.
    setActiveLocale(QLocale(QLocale::Japanese));
    // Both texts are taken before any expectation and the locale is set back at once, since it is
    // shared by the whole process and other expectations rely on English.
    const QString killedJa = describeProcessEnd(killed);
    const QString failedJa = describeProcessEnd(failed);
    setActiveLocale(QLocale(QLocale::English));
    EXPECT_EQ(killedJa, QStringLiteral("シグナル 9 (SIGKILL) で終了しました"));
    EXPECT_EQ(failedJa, QStringLiteral("コード 3 で終了しました"));
}

// Line ends of either kind count as blank space, so "\r\n\t\r\nv2\r\n" gives "v2" with no stray
// carriage return; text with nothing but blanks gives an empty string.
TEST(FirstMeaningfulLine, skips_blank_lines_and_trims) {
    EXPECT_EQ(firstMeaningfulLine("\n  \n  1.2.3  \nnext"), "1.2.3");
    EXPECT_EQ(firstMeaningfulLine("\r\n\t\r\nv2\r\n"), "v2");
    EXPECT_EQ(firstMeaningfulLine(" \n\n "), "");
}

}  // namespace
}  // namespace ostrel
