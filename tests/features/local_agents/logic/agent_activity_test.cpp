/*
 * Drives the log of commands that agents run, then the one-line display and the labels made from
 * its runs. A turn handle passes start, completion and approval reports to the log, which keeps
 * them as runs under keys such as "t0/a". Runs leave the running state through a completion, a
 * denial, a settled stop, the end of the turn, or a sweep that finds their process gone. Time
 * comes from a fake scheduler and process liveness from a shared fake, so each test decides when
 * either changes. The display functions take runs and times as arguments.
 */
#include "app/features/local_agents/logic/agent_activity_display.h"
#include "app/features/local_agents/logic/agent_activity_format.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"

#include "app/core/utils/time_labels.h"
#include "app/framework/async/run_task.h"
#include "app/l10n/app_localizations.h"

#include <QSet>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using State = AgentCommandState;

const AppLocalizations& activityEnglish() { return lookupAppLocalizations(u"en"); }

/// Which process ids are alive; a listed id in `failing` makes the check throw.
struct FakeProcesses {
    QSet<QString> alive;
    QSet<QString> failing;
    int checks = 0;
};

// Both parameters are taken by value because a coroutine copies them into its frame; a reference
// could outlive what it points to. An exception thrown here reaches whoever awaits the task.
QCoro::Task<bool> fakeProcessLiveness(std::shared_ptr<FakeProcesses> processes, QString pid) {
    ++processes->checks;
    if (processes->failing.contains(pid)) throw AppException(QStringLiteral("ps failed"));
    co_return processes->alive.contains(pid);
}

class AgentActivityLogTest : public ::testing::Test {
protected:
    AgentActivityLogTest()
        : scheduler(std::make_shared<FakeScheduler>()),
          processes(std::make_shared<FakeProcesses>()),
          log(scheduler, [p = processes](QString pid) { return fakeProcessLiveness(p, std::move(pid)); }) {}

    // The default command matters: a start without one is ignored and would leave no run to look
    // at. The process id is left out by default, which keeps such runs out of the sweep.
    static HostActivity started(const QString& id, std::optional<QString> pid = std::nullopt,
                                std::optional<QString> command = QStringLiteral("npm test")) {
        return HostActivity{.id = id, .phase = HostActivityPhase::started, .command = command, .processId = pid};
    }
    static HostActivity completed(const QString& id, std::optional<bool> isError = std::nullopt) {
        return HostActivity{.id = id, .phase = HostActivityPhase::completed, .isError = isError};
    }
    // Looks a run up by its full key, turn and activity id together. A miss is recorded as a
    // failure and answered with an empty run, static because a reference is returned, so the test
    // goes on to its other checks.
    const AgentCommandRun& run(const QString& id) const {
        for (const AgentCommandRun& r : log.state()) {
            if (r.id == id) return r;
        }
        static const AgentCommandRun none;
        ADD_FAILURE() << "no run " << id.toStdString();
        return none;
    }
    QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(scheduler->nowMs(), Qt::LocalTime); }

    // The declaration order counts: members are initialised from top to bottom, and the log's
    // initialiser reads the two above it.
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<FakeProcesses> processes;
    AgentActivityLog log;
};

TEST_F(AgentActivityLogTest, reports_become_runs_under_turn_keys) {
    const AgentActivityTurn first = log.beginTurn("agent-1", "claudecode");
    const AgentActivityTurn second = log.beginTurn("agent-2", "codex");
    // Turn keys are numbered from 0 in the order the turns begin, whichever agent they belong to.
    EXPECT_EQ(first.key(), QStringLiteral("t0"));
    EXPECT_EQ(second.key(), QStringLiteral("t1"));

    first.report(started("a", QStringLiteral("42")));
    first.report(started("empty", std::nullopt, QString()));
    first.report(started("none", std::nullopt, std::nullopt));
    second.report(started("a"));
    ASSERT_EQ(log.state().size(), 2) << "reports without a command are ignored";
    EXPECT_EQ(run("t0/a").agentId, QStringLiteral("agent-1"));
    EXPECT_EQ(run("t0/a").processId, QStringLiteral("42"));
    EXPECT_EQ(run("t1/a").hostId, QStringLiteral("codex"));
    EXPECT_TRUE(run("t0/a").canStop());
    EXPECT_FALSE(run("t1/a").canStop()) << "no process id";

    scheduler->advance(3s);
    first.report(completed("a", true));
    EXPECT_EQ(run("t0/a").state, State::finished);
    EXPECT_EQ(run("t0/a").isError, true);
    EXPECT_EQ(run("t0/a").startedAt.msecsTo(*run("t0/a").endedAt), 3000);
    EXPECT_EQ(run("t1/a").state, State::running) << "the same activity id in another turn is another run";
    first.report(completed("a"));
    EXPECT_EQ(run("t0/a").isError, true) << "a completion without an error flag keeps the earlier one";
    first.report(completed("unknown"));
    EXPECT_EQ(log.state().size(), 2);

    log.dispose();
    first.report(started("late"));
    second.end();
    EXPECT_EQ(log.state().size(), 2);
    EXPECT_EQ(run("t1/a").state, State::running) << "nothing changes after disposal";
}

TEST_F(AgentActivityLogTest, the_cap_drops_finished_runs_first) {
    struct Case {
        const char* name;
        QList<int> finishedIndexes;
        QString evicted;
    };
    for (const Case& c : {Case{"finished runs exist", {5, 9}, QStringLiteral("/r5")},
                          Case{"all running", {}, QStringLiteral("/r0")}}) {
        AgentActivityLog capped(scheduler, [p = processes](QString pid) { return fakeProcessLiveness(p, pid); });
        const AgentActivityTurn turn = capped.beginTurn("agent", "host");
        // Fills the log with r0 up to cap - 1. The report of r200 further down must be a new id,
        // so this test needs a cap of at most 200.
        for (int i = 0; i < AgentActivityLog::cap; ++i) turn.report(started(QStringLiteral("r%1").arg(i)));
        // With r5 and r9 finished, r5 goes as the oldest finished run although r0 is older; with
        // none finished, r0 goes.
        for (int i : c.finishedIndexes) turn.report(completed(QStringLiteral("r%1").arg(i)));
        turn.report(started(QStringLiteral("r200")));
        ASSERT_EQ(capped.state().size(), AgentActivityLog::cap) << c.name;
        QStringList ids;
        for (const AgentCommandRun& r : capped.state()) ids << r.id;
        EXPECT_FALSE(ids.contains(QStringLiteral("t0") + c.evicted)) << c.name;
        EXPECT_EQ(ids.last(), QStringLiteral("t0/r200")) << c.name;
        // mid(4) skips "t0/r" to compare the numbers, since as text "r10" would sort before "r9".
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end(), [](const QString& a, const QString& b) {
            return a.mid(4).toInt() < b.mid(4).toInt();
        })) << c.name << ": order kept";
    }
}

TEST_F(AgentActivityLogTest, a_run_without_a_process_is_unverified_when_its_turn_ends) {
    const AgentActivityTurn turn = log.beginTurn("agent", "host");
    turn.report(started("a"));
    scheduler->advance(2s);
    turn.end();
    const AgentCommandRun ended = run("t0/a");
    EXPECT_EQ(ended.state, State::unverified);
    EXPECT_EQ(ended.endedAt, now());
    EXPECT_EQ(activityStateLabel(ended, activityEnglish()), QStringLiteral("Could not confirm it ended"));
    // An unverified run may still be going, so it counts as live for five more minutes from its
    // end: at 299 seconds yes, at 300 no.
    EXPECT_TRUE(ended.isLiveAt(now().addSecs(5 * 60 - 1)));
    EXPECT_FALSE(ended.isLiveAt(now().addSecs(5 * 60)));
    turn.report(completed("a"));
    EXPECT_EQ(run("t0/a").state, State::finished) << "a late completion still settles it";
}

TEST_F(AgentActivityLogTest, a_turn_that_can_be_stopped_offers_stop_on_its_commands_until_it_ends) {
    const AgentActivityTurn turn = log.beginTurn("agent-1", "claudecode");
    const AgentActivityTurn other = log.beginTurn("agent-2", "claudecode");
    turn.report(started("before"));
    other.report(started("elsewhere"));
    EXPECT_FALSE(run("t0/before").canStop()) << "no process, no stop yet";

    auto stops = std::make_shared<int>(0);
    turn.setStop([stops]() -> QCoro::Task<void> {
        ++*stops;
        co_return;
    });
    turn.report(started("after"));
    EXPECT_TRUE(run("t0/before").canStop()) << "a command already running gets it too";
    EXPECT_TRUE(run("t0/after").canStop());
    EXPECT_FALSE(run("t1/elsewhere").canStop()) << "another turn's command";
    EXPECT_FALSE(log.isSweeping()) << "no process to check";

    // The key names one command, but the whole turn is stopped; the answer says whether that turn
    // had a stop to call.
    EXPECT_TRUE(runTask(log.stopTurnOf("t0/after")));
    EXPECT_EQ(*stops, 1);
    EXPECT_FALSE(runTask(log.stopTurnOf("t1/elsewhere")));

    // The stop ended everything the turn started: its commands have ended, not "unconfirmed".
    scheduler->advance(2s);
    // The end is dated at this call, two seconds after the stop was asked for.
    turn.settleStopped();
    EXPECT_EQ(run("t0/before").state, State::finished);
    EXPECT_EQ(run("t0/after").endedAt, now());
    EXPECT_FALSE(run("t0/after").canStop());
    EXPECT_EQ(run("t1/elsewhere").state, State::running);

    // Ending takes the stop away but leaves finished runs alone, where running ones without a
    // process would turn unverified.
    turn.end();
    EXPECT_FALSE(runTask(log.stopTurnOf("t0/after"))) << "an ended turn has no stop";
    EXPECT_EQ(*stops, 1);
    EXPECT_EQ(run("t0/before").state, State::finished);

    // The turn's end can come before its stop is sure: the stop still settles its commands.
    const AgentActivityTurn late = log.beginTurn("agent-1", "claudecode");
    late.report(started("cmd"));
    late.end();
    EXPECT_EQ(run("t2/cmd").state, State::unverified);
    late.settleStopped();
    EXPECT_EQ(run("t2/cmd").state, State::finished);
}

TEST_F(AgentActivityLogTest, a_command_asked_for_waits_then_counts_from_the_approval_or_ends_denied) {
    // The owner's question and the program's stream come by different roads, in either order.
    for (const bool askedFirst : {false, true}) {
        // A fresh log for each order, so the turn is t0 both times. The fixture's run() reads only
        // its own log; runOf does the same lookup here and returns a copy.
        AgentActivityLog asking(scheduler, [p = processes](QString pid) { return fakeProcessLiveness(p, pid); });
        const AgentActivityTurn turn = asking.beginTurn("agent", "claudecode");
        const auto runOf = [&asking](const QString& id) {
            for (const AgentCommandRun& r : asking.state())
                if (r.id == QStringLiteral("t0/") + id) return r;
            ADD_FAILURE() << "no run " << id.toStdString();
            return AgentCommandRun{};
        };
        for (const QString id : {QStringLiteral("allowed"), QStringLiteral("denied")}) {
            if (askedFirst) turn.approvalAsked(id);
            turn.report(started(id));
            if (!askedFirst) turn.approvalAsked(id);
        }
        EXPECT_EQ(activityStateLabel(runOf("allowed"), activityEnglish()), QStringLiteral("Waiting for your OK")) << askedFirst;
        // Six seconds of waiting tell the two times apart: the run's clock must start at the
        // answer, not at the report.
        scheduler->advance(6s);
        turn.approvalAnswered("allowed", true);
        turn.approvalAnswered("denied", false);
        const AgentCommandRun allowed = runOf("allowed");
        EXPECT_EQ(allowed.state, State::running) << askedFirst;
        EXPECT_EQ(allowed.runningSince(), now()) << "the wait for the owner is not the command's time";
        EXPECT_EQ(activityStateLabel(allowed, activityEnglish()), QStringLiteral("Running"));
        // The program reports the refused command as failed, yet the label must stay "Denied" and
        // not become "Ended with an error".
        turn.report(completed("denied", true));
        const AgentCommandRun denied = runOf("denied");
        EXPECT_EQ(denied.state, State::finished) << askedFirst;
        EXPECT_EQ(activityStateLabel(denied, activityEnglish()), QStringLiteral("Denied")) << askedFirst;
    }

    // Refused before its start was reported: it shows up already denied.
    const AgentActivityTurn turn = log.beginTurn("agent", "claudecode");
    // No run exists under this id yet, so the log has to remember the question and its answer
    // until the start arrives.
    turn.approvalAsked("early");
    turn.approvalAnswered("early", false);
    turn.report(started("early"));
    EXPECT_EQ(run("t0/early").state, State::finished);
    EXPECT_TRUE(run("t0/early").denied);
    // A turn that ends while the owner is still asked no longer says it waits.
    turn.report(started("pending"));
    turn.approvalAsked("pending");
    turn.end();
    EXPECT_EQ(activityStateLabel(run("t0/pending"), activityEnglish()), QStringLiteral("Could not confirm it ended"));
}

TEST_F(AgentActivityLogTest, the_sweep_finishes_runs_whose_process_is_gone) {
    processes->alive = {"100", "200"};
    const AgentActivityTurn turn = log.beginTurn("agent", "host");
    // A turn alone starts no sweep; it takes a running command with a process id.
    EXPECT_FALSE(log.isSweeping());
    turn.report(started("a", QStringLiteral("100")));
    turn.report(started("b", QStringLiteral("200")));
    turn.report(started("c", QStringLiteral("300")));
    EXPECT_TRUE(log.isSweeping());

    processes->failing = {"300"};
    scheduler->advance(AgentActivityLog::sweepInterval);
    EXPECT_EQ(run("t0/a").state, State::running);
    EXPECT_EQ(run("t0/c").state, State::finished) << "a failing check counts as gone";

    turn.end();
    EXPECT_EQ(run("t0/a").state, State::running) << "a run with a process id waits for the sweep";
    processes->alive.remove("100");
    scheduler->advance(AgentActivityLog::sweepInterval);
    EXPECT_EQ(run("t0/a").state, State::finished);
    // A vanished process tells nothing about its exit, so the error flag stays empty instead of
    // false.
    EXPECT_FALSE(run("t0/a").isError.has_value());
    EXPECT_TRUE(log.isSweeping()) << "b still runs";

    // b was the last run with a process still going, so its completion also ends the sweep; the
    // unchanged counter over four more intervals proves it.
    turn.report(completed("b", false));
    EXPECT_FALSE(log.isSweeping()) << "nothing left to check";
    const int checks = processes->checks;
    scheduler->advance(AgentActivityLog::sweepInterval * 4);
    EXPECT_EQ(processes->checks, checks);
}

TEST(AgentActivityLine, the_one_and_two_second_rules) {
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1767225600000, Qt::LocalTime);
    const auto runAt = [&](const QString& id, qint64 startMs, State state) {
        return AgentCommandRun{.id = id, .command = QStringLiteral("x"), .startedAt = t0.addMSecs(startMs), .state = state};
    };
    QList<AgentCommandRun> runs = {runAt("a", 0, State::running)};

    // The function gets the pinned id and pin time passed in and returns the next ones, so the
    // caller has to feed each result into the next call, as r does here. A run needs a full second
    // of age before it shows.
    ActivityLineResolution r = resolveActivityLine(std::nullopt, std::nullopt, t0.addMSecs(999), runs);
    EXPECT_FALSE(r.line) << "younger than a second";

    r = resolveActivityLine(std::nullopt, std::nullopt, t0.addMSecs(1000), runs);
    ASSERT_TRUE(r.line);
    EXPECT_FALSE(r.line->ended);
    EXPECT_EQ(r.pinnedId, QStringLiteral("a"));
    EXPECT_EQ(r.pinnedAt, t0.addMSecs(1000));
    r = resolveActivityLine(r.pinnedId, r.pinnedAt, t0.addMSecs(1500), runs);
    EXPECT_EQ(r.pinnedAt, t0.addMSecs(1000)) << "the same run keeps its pin time";

    runs.append(runAt("b", 1000, State::running));
    r = resolveActivityLine(r.pinnedId, r.pinnedAt, t0.addMSecs(2000), runs);
    EXPECT_EQ(r.line->run.id, QStringLiteral("b")) << "the last live run wins";
    EXPECT_EQ(r.pinnedAt, t0.addMSecs(2000)) << "a new run is pinned now";

    runs[1].state = State::finished;
    runs[0].state = State::finished;
    // The pin is from 2000, so 3999 is its last millisecond and 4000 is past it. The two seconds
    // run from the pin, not from the end of the command.
    const ActivityLineResolution shortly = resolveActivityLine(r.pinnedId, r.pinnedAt, t0.addMSecs(3999), runs);
    ASSERT_TRUE(shortly.line);
    EXPECT_TRUE(shortly.line->ended);
    EXPECT_EQ(shortly.pinnedAt, r.pinnedAt);
    EXPECT_EQ(resolveActivityLine(r.pinnedId, r.pinnedAt, t0.addMSecs(4000), runs), ActivityLineResolution{})
        << "gone 2 seconds after the pin";
    // A pinned id that is no longer in the list gives nothing, though 2500 is within the two
    // seconds.
    EXPECT_EQ(resolveActivityLine(QStringLiteral("vanished"), r.pinnedAt, t0.addMSecs(2500), runs), ActivityLineResolution{});
}

TEST(AgentActivityLabels, elapsed_and_state) {
    const AppLocalizations& en = activityEnglish();
    struct Case {
        std::chrono::milliseconds elapsed;
        const char* text;
    };
    // Two units at most, cut and not rounded: 3725 s is 1 h 2 min 5 s and loses its seconds, 59999
    // ms stays at 59 s. Negative times are raised to 0, and hours go on past a day instead of
    // turning into days.
    for (const Case& c : {Case{3725s, "for 1h 2m"}, Case{125s, "for 2m 5s"}, Case{59999ms, "for 59s"},
                          Case{-3s, "for 0s"}, Case{86400s, "for 24h 0m"}}) {
        EXPECT_EQ(activityElapsedLabel(c.elapsed, en), QString::fromUtf8(c.text));
    }
    struct StateCase {
        State state;
        std::optional<bool> isError;
        const char* text;
    };
    // The state outranks the flag: an error flag on a running command doesn't show. Without a flag
    // a finished one reads as plainly ended.
    for (const StateCase& c : {StateCase{State::running, true, "Running"}, StateCase{State::finished, true, "Ended with an error"},
                               StateCase{State::finished, false, "Ended"}, StateCase{State::finished, std::nullopt, "Ended"},
                               StateCase{State::unverified, std::nullopt, "Could not confirm it ended"}}) {
        EXPECT_EQ(activityStateLabel(AgentCommandRun{.state = c.state, .isError = c.isError}, en), QString::fromUtf8(c.text));
    }
}

TEST(AgentActivityLabels, next_run_and_last_turn) {
    const AppLocalizations& en = activityEnglish();
    const QTimeZone zone(3600);
    const QDateTime now(QDate(2026, 3, 4), QTime(23, 30), zone);
    struct NextCase {
        QDateTime time;
        QString text;
    };
    // Only the very next day says "tomorrow". A time on an earlier day shows the bare clock like
    // one of today, and two days ahead the date is added.
    for (const NextCase& c : {NextCase{QDateTime(QDate(2026, 3, 4), QTime(23, 45), zone), "23:45"},
                              NextCase{QDateTime(QDate(2026, 3, 5), QTime(7, 5), zone), "tomorrow 07:05"},
                              NextCase{QDateTime(QDate(2026, 3, 3), QTime(9, 0), zone), "09:00"},
                              NextCase{QDateTime(QDate(2026, 3, 6), QTime(7, 5), zone),
                                       formatMonthDayAtClock(en, QDate(2026, 3, 6), "07:05")}}) {
        EXPECT_EQ(agentNextRunLabel(en, c.time, now), c.text);
    }
    // 00:20 at one hour ahead of UTC is 23:20 on the 4th in UTC. Comparing that date with the
    // run's 5th would give "tomorrow 07:05".
    const QDateTime afterMidnight(QDate(2026, 3, 5), QTime(0, 20), zone);
    EXPECT_EQ(agentNextRunLabel(en, QDateTime(QDate(2026, 3, 5), QTime(7, 5), zone), afterMidnight.toUTC()),
              QStringLiteral("07:05"))
        << "days count in the zone of the run, where it is already the 5th";

    struct LastCase {
        qint64 secondsAgo;
        const char* text;
    };
    // Units are cut down here too: 90 seconds give one minute and 3599 seconds 59 minutes. A turn
    // dated 30 seconds in the future, as clocks that disagree can produce, counts as now. From
    // 23:30 on the 4th, 25 hours back is the 3rd and 49 hours back the 2nd.
    for (const LastCase& c : {LastCase{-30, "Just now"}, LastCase{59, "Just now"}, LastCase{90, "1 minute ago"},
                              LastCase{59 * 60 + 59, "59 minutes ago"}, LastCase{3600, "1 hour ago"},
                              LastCase{25 * 3600, "Yesterday"}, LastCase{49 * 3600, "2 days ago"}}) {
        EXPECT_EQ(agentLastTurnLabel(now.addSecs(-c.secondsAgo), en, now), QString::fromUtf8(c.text)) << c.secondsAgo;
    }
}

}  // namespace
}  // namespace ostrel
