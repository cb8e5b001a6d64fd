#pragma once

// The main of the benchmark programs that need a Qt event loop (database worker, sockets, timers).
#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace ostrel::bench {

/// Runs the benchmarks the command line selects with a QCoreApplication alive; 1 on an unknown
/// argument.
inline int runWithEventLoop(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace ostrel::bench
