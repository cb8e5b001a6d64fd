#pragma once

// The mains of the benchmark programs that need a Qt event loop (database worker, sockets, timers)
// or widgets.
#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace ostrel::bench {

/// Runs the benchmarks the command line selects; 1 on an unknown argument.
inline int runSelectedBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/// Runs the benchmarks with a QCoreApplication alive.
inline int runWithEventLoop(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return runSelectedBenchmarks(argc, argv);
}

/// Runs the benchmarks with a QApplication alive, for widgets; offscreen unless QT_QPA_PLATFORM
/// names a platform.
inline int runWithWidgets(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return runSelectedBenchmarks(argc, argv);
}

}  // namespace ostrel::bench
