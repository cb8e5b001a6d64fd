/*
 * Runs the wake logic against a fake command-line program that logs its arguments, working
 * directory, environment and stdin. A test registers a session in the presence list, leaves texts
 * in the inbox and calls wake, which starts a child for that session and takes the waiting items
 * along. The outcome is known once the child has started; what happens to the items is settled
 * when it exits, so tests wait for that before they look at the inbox or the log. Starting a new
 * session in a project directory follows the same path without an inbox.
 */
#include "app/core/services/local_agent/claude_code_host.h"
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_wake.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/run_task.h"
#include "tests/core/services/local_agent_hosts/host_test_support.h"

#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// A process id that runs nothing.
constexpr qint64 kGonePid = 2147480000;

// Presence and inbox belong to the fixture, not to the wake object, so a test can create several
// wakes with different settings over the same sessions and items.
class MachineChannelWakeTest : public test::ProgramHostFixture {
protected:
    MachineChannelWakeTest() {
        installFake("fake_claude.py", "claude");
        QDir(home.path()).mkpath("project");
    }

    // Builds a wake with the real default operations. The extra variables go in after the fixed
    // ones and so can override them, and edit runs last, letting a test replace a single operation
    // such as the executable lookup or the spawn.
    std::unique_ptr<MachineChannelWake> makeWake(QList<QPair<QString, QString>> extra = {},
                                                 std::function<void(MachineWakeOps&)> edit = {}) {
        QProcessEnvironment env = appEnvironment();
        env.insert("FAKE_CLAUDE_LOG", logPath());
        env.insert("FAKE_CLAUDE_SCENARIO", "wake");
        for (const auto& [name, value] : extra) env.insert(name, value);
        auto host = std::make_shared<ClaudeCodeHost>(
            ClaudeCodeHost::Options{.scheduler = scheduler, .proxyEnv = proxyCapture(), .appEnvironment = env});
        MachineWakeOps ops = MachineWakeOps::defaults(host, proxyCapture(), scheduler, env);
        // The default argument is an empty std::function, and calling one throws, hence the test
        // before the call.
        if (edit) edit(ops);
        return std::make_unique<MachineChannelWake>(presence, inbox, std::move(ops));
    }

    // Registers a session that can be woken: a supported host, a well-formed host session id and a
    // pid that is not running. A test changes just the argument it is about.
    QString idleSession(const std::optional<QString>& hostSessionId = QString("sess-abc_1"),
                        const std::optional<QString>& host = QString("claudecode"), qint64 pid = kGonePid) {
        return presence.registerSession(projectDir(), host, hostSessionId, pid, "mac");
    }
    QString projectDir() const { return home.filePath("project"); }

    // Waits on both conditions in this order, since the wake state ends first and the process may
    // be reaped a turn later. Without the second wait a zombie could leak into the next check.
    void waitForExit(const MachineChannelWake& wake, const QString& sessionId) {
        ASSERT_TRUE(test::waitUntil([&] { return !wake.isWaking(sessionId); })) << "the woken child never ended";
        // The exit is handled; its process is reaped on the same turn or the next.
        ASSERT_TRUE(test::waitUntil([] { return test::zombieChildren().isEmpty(); }));
    }

    // Both take the clock of the fixture's scheduler, so session times and item stamps come from
    // one source.
    SessionPresence presence{scheduler->clock()};
    MachineInbox inbox{scheduler->clock()};
};

TEST_F(MachineChannelWakeTest, a_wake_resumes_the_session_with_its_inbox_on_closed_stdin) {
    auto wake = makeWake();
    const QString id = idleSession();
    // The line break inside this item must turn into a blank, because the prompt lists one item
    // per line.
    inbox.leaveFor(id, "first line\nsecond line");
    inbox.leaveFor(id, "ANSWER to ask 7 — yes");

    EXPECT_EQ(runTask(wake->wake(id)), WakeOutcome::woken);
    waitForExit(*wake, id);
    const QList<Json> entries = logEntries();
    ASSERT_EQ(entries.size(), 1);
    const Json& entry = entries.first();
    // The message text is absent from the arguments and travels on stdin instead; --resume carries
    // the host's own session id, not the id that presence handed out.
    EXPECT_EQ(entry["argv"], Json::array({"-p", "--resume", "sess-abc_1", "--allowedTools",
                                          "mcp__ostrel__ask,mcp__ostrel__notify"}));
    // A process reports its working directory with symbolic links resolved, so the expected path
    // is made canonical too; temporary folders can lie behind a link.
    EXPECT_EQ(entry["cwd"].get<QString>(), QDir(projectDir()).canonicalPath());
    EXPECT_EQ(entry["HTTPS_PROXY"], "http://captured.example:8443") << "the login shell's proxy reaches the child";
    const QString stdinText = entry["stdin"].get<QString>();
    EXPECT_TRUE(stdinText.startsWith("Your partner reached this session through Ostrel while it was idle:\n- ["));
    // Matching from the end of one stamp to the start of the next bullet proves both the joined
    // line and the order of the two items.
    EXPECT_TRUE(stdinText.contains("] first line second line\n- ["));
    EXPECT_TRUE(stdinText.endsWith("(use ask for any new question)."));
    EXPECT_FALSE(inbox.hasFor(id)) << "an exit 0 delivered the items";
}

TEST_F(MachineChannelWakeTest, reasons_not_to_wake_are_outcomes) {
    struct Case {
        const char* name;
        std::optional<QString> hostSessionId;
        std::optional<QString> host;
        qint64 pid;
        bool withItems;
        bool withExecutable;
        WakeOutcome expected;
    };
    // Each row breaks one condition and leaves the others good, so the outcome names that
    // condition. The host session id ends up on a command line after --resume, so ids that look
    // like an option, contain a blank or have 129 characters are refused. The running case uses
    // the test's own pid, which is certainly alive.
    const QList<Case> cases = {
        {"another host", QString("s1"), QString("codex"), kGonePid, true, true, WakeOutcome::hostUnsupported},
        {"no host session id", std::nullopt, QString("claudecode"), kGonePid, true, true, WakeOutcome::hostUnsupported},
        {"empty host session id", QString(""), QString("claudecode"), kGonePid, true, true, WakeOutcome::hostUnsupported},
        {"an id that reads as an option", QString("--dangerously-skip-permissions"), QString("claudecode"), kGonePid,
         true, true, WakeOutcome::hostUnsupported},
        {"an id with a blank", QString("a b"), QString("claudecode"), kGonePid, true, true, WakeOutcome::hostUnsupported},
        {"an id too long", QString(129, 'a'), QString("claudecode"), kGonePid, true, true, WakeOutcome::hostUnsupported},
        {"still running", QString("s1"), QString("claudecode"), qint64(::getpid()), true, true, WakeOutcome::stillRunning},
        {"empty inbox", QString("s1"), QString("claudecode"), kGonePid, false, true, WakeOutcome::nothingToDeliver},
        {"no executable", QString("s1"), QString("claudecode"), kGonePid, true, false, WakeOutcome::noExecutable},
    };
    // Eight rows use a gone pid and count up from here, 2147480000 to 2147480007, which still fits
    // a 32-bit pid.
    qint64 nextGonePid = kGonePid;
    for (const Case& c : cases) {
        // Capturing the row by reference works because makeWake calls this function before it
        // returns.
        auto wake = makeWake({}, [&c](MachineWakeOps& ops) {
            if (!c.withExecutable)
                ops.resolveExecutable = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        });
        // A pid of its own: a known pid, cwd and scope would give the first case's session back.
        const QString id = idleSession(c.hostSessionId, c.host, c.pid == kGonePid ? nextGonePid++ : c.pid);
        if (c.withItems) inbox.leaveFor(id, "hello");
        EXPECT_EQ(runTask(wake->wake(id)), c.expected) << c.name;
        EXPECT_FALSE(wake->isWaking(id)) << c.name;
        EXPECT_EQ(inbox.hasFor(id), c.withItems) << c.name << ": the items stay for the session";
        // Empties the inbox by hand, since a refused wake leaves its items in place.
        inbox.takeFor(id);
    }
    // The temporary wake lives until the end of the full expression, so it outlasts the runTask
    // call that uses it.
    EXPECT_EQ(runTask(makeWake()->wake("nobody")), WakeOutcome::sessionUnknown);
    EXPECT_TRUE(logEntries().isEmpty()) << "nothing was started";
}

TEST_F(MachineChannelWakeTest, two_quick_wakes_start_one_process) {
    // The delay keeps the child alive long enough for the later calls to meet a wake in progress.
    auto wake = makeWake({{"FAKE_CLAUDE_WAKE_DELAY", "0.5"}});
    const QString id = idleSession();
    inbox.leaveFor(id, "hello");
    // The task starts at once and is awaited only below, so the session is already marked as
    // waking when the second call arrives.
    auto first = wake->wake(id);
    EXPECT_EQ(runTask(wake->wake(id)), WakeOutcome::alreadyWaking);
    EXPECT_EQ(runTask(std::move(first)), WakeOutcome::woken);
    inbox.leaveFor(id, "meanwhile");
    EXPECT_EQ(runTask(wake->wake(id)), WakeOutcome::alreadyWaking) << "until its child ended";
    EXPECT_TRUE(inbox.hasFor(id)) << "what arrives meanwhile waits";
    waitForExit(*wake, id);
    EXPECT_EQ(logEntries().size(), 1);
}

TEST_F(MachineChannelWakeTest, a_failed_wake_puts_the_items_back_restamped) {
    QDateTime stampedAt;
    {
        // The child starts properly and then exits with 1. That still counts as woken, because the
        // outcome reports the start; the exit code decides afterwards whether the items return to
        // the inbox.
        auto wake = makeWake({{"FAKE_CLAUDE_WAKE_EXIT", "1"}});
        const QString id = idleSession();
        inbox.leaveFor(id, "do the thing");
        stampedAt = inbox.items().first().at;
        EXPECT_EQ(runTask(wake->wake(id)), WakeOutcome::woken);
        waitForExit(*wake, id);
        ASSERT_EQ(inbox.items().size(), 1);
        EXPECT_EQ(inbox.items().first().text, "do the thing");
        // Only "not earlier" can be asserted, as the clock may not have moved between the two
        // stamps.
        EXPECT_GE(inbox.items().first().at, stampedAt);
        EXPECT_EQ(runTask(wake->wake(id)), WakeOutcome::woken) << "a later wake delivers them again";
        waitForExit(*wake, id);
        EXPECT_EQ(logEntries().size(), 2);
    }
    auto failing = makeWake({}, [](MachineWakeOps& ops) {
        ops.spawn = [](MachineWakeSpawn) -> QCoro::Task<std::shared_ptr<ChildProcess>> {
            throw AppException("exec format error");
        };
    });
    // Registers the same pid, directory and scope again, which gives back the session from the
    // block above. Its item, returned after the second failed exit, is what this wake tries to
    // deliver, so no new leaveFor is needed.
    const QString id = idleSession();
    EXPECT_EQ(runTask(failing->wake(id)), WakeOutcome::spawnFailed);
    EXPECT_FALSE(failing->isWaking(id));
    EXPECT_EQ(inbox.takeFor(id).size(), 1) << "nothing the owner wrote is lost";
}

TEST_F(MachineChannelWakeTest, a_new_session_starts_in_the_project_and_reports_its_exit) {
    auto wake = makeWake({{"FAKE_CLAUDE_WAKE_EXIT", "3"}});
    std::optional<int> exitCode;
    // The callback writes to a local variable by reference, so the test has to wait for the exit
    // before it ends. The exit code 3 must arrive unchanged, and the line break in the task text
    // becomes a blank.
    EXPECT_EQ(runTask(wake->createInProject(projectDir(), "fix the\nbuild", [&exitCode](int code) { exitCode = code; })),
              WakeOutcome::created);
    ASSERT_TRUE(test::waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(*exitCode, 3);
    ASSERT_TRUE(test::waitUntil([] { return test::zombieChildren().isEmpty(); }));
    const QList<Json> entries = logEntries();
    ASSERT_EQ(entries.size(), 1);
    // There is no --resume here, since a new session has no earlier id to continue.
    EXPECT_EQ(entries[0]["argv"], Json::array({"-p", "--allowedTools", "mcp__ostrel__ask,mcp__ostrel__notify"}));
    EXPECT_EQ(entries[0]["stdin"].get<QString>(),
              "Your partner started this new session from their phone through Ostrel, in this project directory:\n"
              "- fix the build\n\nWork on this now. They are away from the terminal — nothing you print here will be "
              "seen, so report the outcome back with the ostrel notify tool (use ask for any new question).");

    // This directory was never created. The missing folder is reported as an outcome, and the log
    // count at the end confirms that no process was started for it.
    EXPECT_EQ(runTask(wake->createInProject(home.filePath("removed"), "x", {})), WakeOutcome::dirMissing);
    auto missing = makeWake({}, [](MachineWakeOps& ops) {
        ops.resolveExecutable = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
    });
    EXPECT_EQ(runTask(missing->createInProject(projectDir(), "x", {})), WakeOutcome::noExecutable);
    EXPECT_EQ(logEntries().size(), 1);
}

}  // namespace
}  // namespace ostrel
