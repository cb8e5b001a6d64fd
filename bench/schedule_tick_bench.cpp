// The runtime's schedule clock on a busy machine: one tick over 100 connected agents whose
// schedule.md files are 200 lines each (read, parse, stale one-offs, next run, missed entries,
// due entry, heartbeat). The tick runs on the UI thread every minute.
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/run_task.h"
#include "bench/bench_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using ostrel::AgentSchedule;
using ostrel::OstrelDir;
using ostrel::ScheduleClock;
using ostrel::ScheduleEntry;

// Measures schedule work at three depths: a whole tick including the file reads, parsing one text
// held in memory, and a single next-run query on a parsed schedule. All three use text from the
// same generator, and fixtures are built before the timed loops. The tick benchmark keeps one
// clock and moves the time forward between iterations, so its ticks follow each other in order,
// while the other two repeat identical work.
constexpr int kAgents = 100;
constexpr int kLines = 200;

/// A 200-line schedule as owners write them: headings, prose, comments, 120 entries of every
/// repeat (one-offs dated in the future, so none goes stale), and an on-wake section.
QString benchScheduleText(int agent) {
    static const char* const repeats[] = {"daily", "weekdays", "weekends", "mon", "tue", "wed",
                                          "thu",   "fri",      "sat",      "sun", "每天"};
    QStringList lines = {QStringLiteral("# Schedule"), QString(),
                         QStringLiteral("<!-- Lines like `- HH:MM <repeat> · <what>` are read by Ostrel -->"), QString()};
    int entry = 0;
    while (lines.size() < 150) {
        // Spreads times over the 1440 minutes of a day, and shifts each agent by 7 so their
        // schedules differ. Agent 3, entry 10 gives 21 + 110 = 131, written as 02:11.
        const int minute = (agent * 7 + entry * 11) % 1440;
        const QString time = QStringLiteral("%1:%2").arg(minute / 60, 2, 10, QLatin1Char('0')).arg(minute % 60, 2, 10, QLatin1Char('0'));
        // Every tenth entry is a one-off. Days stop at 28 so the date is valid in any month: entry
        // 9 becomes 2027-10-10.
        if (entry % 10 == 9) {
            lines << QStringLiteral("- 2027-%1-%2 %3 once · Send the quarterly report number %4")
                         .arg(entry % 12 + 1, 2, 10, QLatin1Char('0'))
                         .arg(entry % 28 + 1, 2, 10, QLatin1Char('0'))
                         .arg(time)
                         .arg(entry);
        } else {
            // 10 and 11 share no factor, so every repeat word still turns up although one-offs
            // skip some turns. One word is not ASCII, hence the UTF-8 decoding.
            lines << QStringLiteral("- %1 %2 · Look through the group chat and summarise thread %3 for the owner")
                         .arg(time, QString::fromUtf8(repeats[entry % 11]))
                         .arg(entry);
        }
        if (entry % 6 == 5) lines << QStringLiteral("Some notes the owner keeps between the entries, left as written.");
        ++entry;
    }
    lines << QString() << QStringLiteral("## On waking") << QString();
    while (lines.size() < kLines) {
        lines << QStringLiteral("Check whether anyone mentioned me in group %1. Stay quiet unless it matters.").arg(lines.size());
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Owns the files on disk for as long as it lives; the temporary directory is removed with it. The
// two lists are parallel: index i is the same agent in both.
struct BenchWorkspaces {
    QTemporaryDir dir;
    QStringList roots;
    QStringList agentIds;

    BenchWorkspaces() {
        for (int i = 0; i < kAgents; ++i) {
            const QString root = dir.path() + QStringLiteral("/agent-%1").arg(i);
            QDir().mkpath(OstrelDir::pathFor(root));
            QFile file(OstrelDir::pathFor(root) + QStringLiteral("/schedule.md"));
            file.open(QIODevice::WriteOnly);
            file.write(benchScheduleText(i).toUtf8());
            roots << root;
            agentIds << QStringLiteral("agt_%1").arg(i);
        }
    }
};

/// What the runtime does for one agent in a tick that wakes nobody.
QCoro::Task<int> tickAll(const BenchWorkspaces& workspaces, ScheduleClock& clock, QDateTime now) {
    int due = 0;
    for (int i = 0; i < kAgents; ++i) {
        // The coroutine may suspend here, so the workspaces and clock passed by reference must
        // outlive the task, while `now` is its own copy. Agents are read one after another, not in
        // parallel.
        AgentSchedule schedule = co_await OstrelDir::readSchedule(workspaces.roots.at(i));
        const QList<ScheduleEntry> stale = schedule.staleOnceAt(now);
        benchmark::DoNotOptimize(stale);
        const std::optional<QDateTime> next = schedule.nextRunAfter(now);
        benchmark::DoNotOptimize(next);
        const QList<ScheduleEntry> missed = clock.untoldMissed(workspaces.agentIds.at(i), schedule, now);
        benchmark::DoNotOptimize(missed);
        // The heartbeat is asked for only when no entry was due, so an agent takes at most one of
        // the two per tick.
        if (clock.takeDue(workspaces.agentIds.at(i), schedule, now)) {
            ++due;
        } else {
            benchmark::DoNotOptimize(clock.takeHeartbeat(workspaces.agentIds.at(i), 30, now));
        }
    }
    co_return due;
}

void BM_ScheduleTick100Agents(benchmark::State& state) {
    const BenchWorkspaces workspaces;
    ScheduleClock clock;
    // A Wednesday morning; every iteration is the next minute, as the runtime's 60 s clock sees it.
    QDateTime now(QDate(2026, 3, 4), QTime(9, 0, 5), QTimeZone::systemTimeZone());
    const int entries = int(AgentSchedule::parse(benchScheduleText(0)).entries.size());
    qint64 due = 0;
    for (auto _ : state) {
        due += ostrel::runTask(tickAll(workspaces, clock, now));
        // Stepping the time keeps ticks from repeating the same minute. The one-offs stay in the
        // future only while the run simulates less than the months left before 2027.
        now = now.addSecs(60);
    }
    state.counters["entries_per_agent"] = entries;
    // Averages over all iterations, in doubles because the result is often a fraction: 3 due in 60
    // ticks gives 0.05.
    state.counters["due_per_tick"] = benchmark::Counter(double(due) / double(state.iterations()));
}
// Wall time is used because waiting on a read, or work on another thread, would not show in this
// thread's CPU time.
BENCHMARK(BM_ScheduleTick100Agents)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScheduleParse200Lines(benchmark::State& state) {
    const QString text = benchScheduleText(0);
    // The schedule is created and destroyed inside the loop, so the figure includes freeing it.
    for (auto _ : state) {
        AgentSchedule schedule = AgentSchedule::parse(text);
        benchmark::DoNotOptimize(schedule);
    }
}
BENCHMARK(BM_ScheduleParse200Lines)->Unit(benchmark::kMicrosecond);

void BM_ScheduleNextRun(benchmark::State& state) {
    const AgentSchedule schedule = AgentSchedule::parse(benchScheduleText(0));
    const QDateTime now(QDate(2026, 3, 4), QTime(9, 0, 5), QTimeZone::systemTimeZone());
    for (auto _ : state) benchmark::DoNotOptimize(schedule.nextRunAfter(now));
}
BENCHMARK(BM_ScheduleNextRun)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
