// The activity log's one-second tick with 500 runs: 500 commands of 10 local agents reported, all
// still running (so the log ticks), of which the activity record keeps its newest 200; in the log's
// compact modal size (440 × 540), offscreen. Each step is one tick: the elapsed labels move, the
// rows shown are bound again and the window repaints.
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/presentation/local_agent_activity_timeline.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kRuns = 500;
constexpr int kAgents = 10;

// Serves the ten bindings from memory, so the benchmark reads no bindings file and writes none.
// The ids agent-0 to agent-9 must match those passed to beginTurn below.
class MemoryBindings final : public LocalAgentBindingsFile {
public:
    QCoro::Task<QList<LocalAgentBinding>> load() override {
        QList<LocalAgentBinding> list;
        for (int i = 0; i < kAgents; ++i) {
            LocalAgentBinding binding;
            binding.agentId = QStringLiteral("agent-%1").arg(i);
            binding.userId = QStringLiteral("usr-%1").arg(i);
            binding.nickname = QStringLiteral("Agent %1").arg(i);
            list.append(binding);
        }
        co_return list;
    }
    QCoro::Task<void> save(QList<LocalAgentBinding>) override { co_return; }
    QCoro::Task<void> deleteAll() override { co_return; }
};

void BM_ActivityLogTick500Runs(benchmark::State& state) {
    // Locals are destroyed in reverse order, so the container goes before the preferences and
    // scheduler handed to it, and the folder holding the preferences path goes last.
    QTemporaryDir dir;
    // Time moves only through advance, so the run spacing and the ticks don't depend on how fast
    // the machine is.
    auto scheduler = std::make_shared<FakeScheduler>();
    auto preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
    ProviderContainer container({preferencesStoreProvider.overrideWithValue(preferences),
                                 schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
                                 localAgentBindingsFileProvider.overrideWithValue(
                                     std::shared_ptr<LocalAgentBindingsFile>(std::make_shared<MemoryBindings>()))});
    // The bindings are loaded to the end before any turn begins, so the agents are already known
    // when their activity arrives.
    runTask(container.read(localAgentsProvider).load());
    AgentActivityLog& log = container.read(agentActivityProvider);
    QList<AgentActivityTurn> turns;
    for (int i = 0; i < kAgents; ++i) turns.append(log.beginTurn(QStringLiteral("agent-%1").arg(i), QStringLiteral("claudecode")));
    for (int i = 0; i < kRuns; ++i) {
        // Spaces the starts 37 ms apart, so the runs have different ages: the last one is reported
        // at 500 × 37 = 18,500 ms, the first at 37 ms.
        scheduler->advance(std::chrono::milliseconds(37));
        // Runs are dealt to the agents in rotation: run-0, run-10 and run-20 go to agent-0, which
        // makes 50 for each agent. Only the started phase is reported, so no run ends during the
        // measurement.
        turns[i % kAgents].report(HostActivity{.id = QStringLiteral("run-%1").arg(i),
                                               .phase = HostActivityPhase::started,
                                               .command = QStringLiteral("npm run build -- --filter package-%1").arg(i),
                                               .processId = QString::number(100000 + i)});
    }

    LocalAgentActivityTimeline timeline(container, std::nullopt, [](QString) -> QCoro::Task<bool> { co_return true; });
    timeline.resize(440, 540);
    timeline.show();
    // The first layout and paint happen here, before the timed loop, so they don't count as a
    // tick.
    QApplication::processEvents();
    timeline.repaint();
    // Guards against measuring an idle or short list: the timeline must hold the smaller of 500
    // and the record's cap, and must be ticking, or the benchmark is reported as an error.
    if (timeline.runs().size() != std::min(kRuns, AgentActivityLog::cap) || !timeline.ticking()) {
        state.SkipWithError("the log does not show the running commands the record keeps");
        return;
    }

    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // One tick as the ticker fires it: the clock moves a second and the log rebinds.
        scheduler->advance(std::chrono::seconds(1));
        // Handles the events the tick has queued inside the timed span; repaint then paints
        // synchronously, so its cost falls before the timer is read.
        QApplication::processEvents();
        timeline.repaint();
        // Nanoseconds to milliseconds: 2,500,000 ns is stored as 2.5.
        samples.push_back(timer.nsecsElapsed() / 1e6);
    }
    state.counters["median_ms"] = bench::median(samples);
    state.counters["p99_ms"] = bench::percentile(samples, 0.99);
}
// The fixed count gives 200 samples, so the 99th percentile rests on the slowest few ticks.
BENCHMARK(BM_ActivityLogTick500Runs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
