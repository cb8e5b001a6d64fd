// The transcript store on a busy agent: the recent window read for every prompt from a month
// shard of 50,000 entries, and 10,000 appends in a row.
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "bench/bench_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using ostrel::TranscriptEntry;
using ostrel::TranscriptRole;
using ostrel::TranscriptStore;

// The index alone decides the entry, so runs are repeatable: entry 0 is from the agent with role
// self, entry 1 from the owner, and so on in turn. The timestamp is the same for all entries.
TranscriptEntry benchEntry(int i) {
    return TranscriptEntry{QStringLiteral("2026-01-01T00:00:00.000+00:00"),
                           QStringLiteral("msg-%1").arg(i),
                           i % 2 ? QStringLiteral("usr_owner") : QStringLiteral("usr_agent"),
                           i % 2 ? QStringLiteral("Owner") : QStringLiteral("Agent"),
                           i % 2 ? TranscriptRole::owner : TranscriptRole::self,
                           QStringLiteral("A message of a typical length, with a little detail about the work: step %1 "
                                          "of the plan is done and the next one starts now.")
                               .arg(i),
                           {}};
}

void BM_RecentOnMonthShard(benchmark::State& state) {
    QTemporaryDir workspace;
    auto clock = std::make_shared<ostrel::FakeClock>();
    TranscriptStore store(workspace.path(), clock);
    const QString dir = store.dirFor(QStringLiteral("c1"));
    QDir().mkpath(dir);
    // The name is derived from the clock that the store also holds, so the hand-written file and
    // the store agree on which month is current.
    QFile shard(dir + QLatin1Char('/') + TranscriptStore::shardName(clock->now().toLocalTime()));
    shard.open(QIODevice::WriteOnly);
    // Entries are written straight to the file, one JSON object per line, which keeps the 50,000
    // writes out of both the store's append path and the timed loop.
    for (int i = 0; i < 50000; ++i) shard.write(ostrel::dumpJson(benchEntry(i).toJson()) + '\n');
    shard.close();
    state.counters["shard_bytes"] = double(shard.size());
    qsizetype returned = 0;
    for (auto _ : state) {
        const QList<TranscriptEntry> recent = ostrel::runTask(store.recent(QStringLiteral("c1")));
        returned = recent.size();
        // Keeps the result observable, so the optimiser cannot discard it.
        benchmark::DoNotOptimize(returned);
    }
    state.counters["entries_returned"] = double(returned);
}
BENCHMARK(BM_RecentOnMonthShard)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each append is awaited before the next begins, so this measures sequential appends with no
// overlap. The store is held by reference and must outlive the task; the id is a copy owned by the
// coroutine frame.
QCoro::Task<void> appendInARow(TranscriptStore& store, QString conversationId, int count) {
    for (int i = 0; i < count; ++i) {
        auto appending = store.append(conversationId, benchEntry(i));
        co_await std::move(appending);
    }
}

void BM_Append10000(benchmark::State& state) {
    QTemporaryDir workspace;
    TranscriptStore store(workspace.path(), std::make_shared<ostrel::FakeClock>());
    int round = 0;
    for (auto _ : state) {
        // The round number gives every iteration its own conversation (c0, c1, c2), so no round
        // appends behind the entries of an earlier one.
        ostrel::runTask(appendInARow(store, QStringLiteral("c%1").arg(round++), 10000), std::chrono::minutes(5));
    }
    // The total is divided by the elapsed time: three rounds taking 6 s together would show 30,000
    // / 6 = 5,000 entries per second.
    state.counters["entries_per_s"] = benchmark::Counter(double(state.iterations()) * 10000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Append10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
