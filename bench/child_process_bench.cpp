// The agent hosts' child-process runner: what starting a child through it costs over a bare
// QProcess, and how many lines of standard output per second reach its line callback.
#include "app/core/services/local_agent/local_agent_process.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <algorithm>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kLineCount = 200'000;
constexpr int kLineBytes = 300;

/// Start to exit of /bin/true through the runner (own session, pipes read, exit awaited).
void BM_TrueThroughRunner(benchmark::State& state) {
    const auto scheduler = std::make_shared<ostrel::QtScheduler>();
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ostrel::ProcessRunResult result =
            ostrel::bench::runOnEventLoop(ostrel::runProcess({.program = QStringLiteral("/bin/true")}, 10s, scheduler));
        samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (result.exitCode != 0) state.SkipWithError("/bin/true failed");
    }
    state.counters["median_us"] = ostrel::bench::median(std::move(samples));
}
BENCHMARK(BM_TrueThroughRunner)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

/// The same with a bare QProcess and its blocking wait (no session of its own).
void BM_TrueThroughBareQProcess(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.start(QStringLiteral("/bin/true"), {});
        const bool finished = process.waitForFinished(30'000);
        samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (!finished || process.exitCode() != 0) state.SkipWithError("/bin/true failed");
    }
    state.counters["median_us"] = ostrel::bench::median(std::move(samples));
}
BENCHMARK(BM_TrueThroughBareQProcess)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

/// A bare QProcess driven by the event loop as the runner is, in its own session as well: the
/// same mechanism without the runner's bookkeeping.
void BM_TrueThroughBareQProcessOwnSession(benchmark::State& state) {
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QProcess process;
        process.setChildProcessModifier([] { ::setsid(); });
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        process.start(QStringLiteral("/bin/true"), {});
        loop.exec();
        samples.push_back(double(timer.nsecsElapsed()) / 1000.0);
        if (process.exitCode() != 0) state.SkipWithError("/bin/true failed");
    }
    state.counters["median_us"] = ostrel::bench::median(std::move(samples));
}
BENCHMARK(BM_TrueThroughBareQProcessOwnSession)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(300);

/// 200,000 lines of 300 bytes from `yes | head` through the line callback.
void BM_LinesThroughCallback(benchmark::State& state) {
    const auto scheduler = std::make_shared<ostrel::QtScheduler>();
    QProcessEnvironment env;
    env.insert(QStringLiteral("LINE"), QString(kLineBytes, u'y'));
    for (auto _ : state) {
        qint64 lines = 0;
        qint64 characters = 0;
        const ostrel::ProcessRunResult result = ostrel::bench::runOnEventLoop(
            ostrel::runProcess({.program = QStringLiteral("/bin/sh"),
                                .arguments = {QStringLiteral("-c"), QStringLiteral("yes \"$LINE\" | head -n %1").arg(kLineCount)},
                                .environment = env},
                               60s, scheduler,
                               {.onLine =
                                    [&lines, &characters](const QString& line) {
                                        ++lines;
                                        characters += line.size();
                                    }}));
        if (result.exitCode != 0 || lines != kLineCount || characters != qint64(kLineCount) * kLineBytes)
            state.SkipWithError("lines lost");
    }
    state.SetItemsProcessed(state.iterations() * kLineCount);
    state.SetBytesProcessed(state.iterations() * kLineCount * (kLineBytes + 1));
}
BENCHMARK(BM_LinesThroughCallback)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
    return ostrel::bench::runWithEventLoop(argc, argv);
}
