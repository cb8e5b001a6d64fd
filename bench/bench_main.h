#pragma once

// The mains of the benchmark programs that need a Qt event loop (database worker, sockets, timers)
// or widgets.
#include <QApplication>
#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <functional>
#include <vector>

namespace ostrel::bench {

/// What releases the fixtures made by keptForRun, newest first.
inline std::vector<std::function<void()>>& runFixtureReleases() {
    static std::vector<std::function<void()>> releases;
    return releases;
}

/// One `T` for the whole run of the program, made on first use. It goes when the benchmarks are
/// done, while the application object still stands: a static's destructor would run after it,
/// when Qt's objects (sockets, database workers, web pages and their profiles) can no longer go
/// cleanly.
template <typename T>
T& keptForRun() {
    static T* kept = [] {
        auto* made = new T();
        runFixtureReleases().push_back([made] { delete made; });
        return made;
    }();
    return *kept;
}

/// Releases every keptForRun fixture, and what they handed to the event loop to delete.
inline void releaseRunFixtures() {
    std::vector<std::function<void()>>& releases = runFixtureReleases();
    while (!releases.empty()) {
        const std::function<void()> release = std::move(releases.back());
        releases.pop_back();
        release();
    }
    if (QCoreApplication::instance()) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

/// Runs the benchmarks the command line selects; 1 on an unknown argument.
inline int runSelectedBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    releaseRunFixtures();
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
