// The settings window's two costly moments.
//
// Cache clean-up over 50,000 files in 2,000 folders (25 files of 4 KiB each, a fifth of them
// 40 days old): the scan and the clearing of the month's files run on a worker thread, the preview
// of what a choice would free runs on the UI thread. Each is timed from the call to its result, and
// a 1 ms timer on the UI thread records the longest gap between its ticks meanwhile (the UI
// thread's longest stall). The files are laid down again, untimed, before each clearing. The same
// meter over an idle loop gives the stalls the machine's own load causes.
//
// A language switch with the main windows open: the journey driver (the application as `ostrel`
// starts it) signed in on a private X display against the stand-in service, with a chat open and
// the settings window over it, switches between English and Japanese; the driver times each
// switch from the change until its loop has nothing left to run and every shown window has
// painted (its "setting" command).
#include "app/features/settings/data/cache_cleanup_service.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "tests/journeys/journey_harness.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kFolders = 2000;
constexpr int kFilesPerFolder = 25;
constexpr qint64 kFileSize = 4096;

/// Records the longest gap between the ticks of a 1 ms timer on the calling thread's loop.
class StallMeter {
public:
    StallMeter() {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.nsecsElapsed() - m_last);
            m_last = m_clock.nsecsElapsed();
        });
        m_clock.start();
        m_timer.start();
    }
    double longestMs() const { return double(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

/// The cache folder with its files; every fifth file of a folder 40 days old.
struct SeededCache {
    SeededCache() { seed(); }
    void seed() const {
        const QDateTime old = QDateTime::currentDateTime().addDays(-40);
        for (int folder = 0; folder < kFolders; ++folder) {
            const QString dir = root.path() + QStringLiteral("/file_cache/f%1").arg(folder);
            QDir().mkpath(dir);
            for (int file = 0; file < kFilesPerFolder; ++file) {
                const QString path = dir + QStringLiteral("/%1.bin").arg(file);
                if (QFile::exists(path)) continue;
                QFile out(path);
                if (!out.open(QIODevice::WriteOnly) || !out.resize(kFileSize)) std::abort();
                if (file % 5 == 0) out.setFileTime(old, QFileDevice::FileModificationTime);
            }
        }
    }
    CacheCleanupService service() const {
        return CacheCleanupService([roots = CacheRoots{{root.path()}, {}}]() -> QCoro::Task<CacheRoots> { co_return roots; });
    }
    QTemporaryDir root;
};

SeededCache& cache() {
    static SeededCache seeded;
    return seeded;
}

void report(benchmark::State& state, const std::vector<double>& times, const std::vector<double>& stalls) {
    if (times.empty()) return;
    state.counters["median_ms"] = bench::median(times);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
    state.counters["ui_stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
}

void BM_CacheScan(benchmark::State& state) {
    CacheCleanupService service = cache().service();
    std::vector<double> times, stalls;
    // What the storage page keeps between scans: each scan's list replaces the one before, as a
    // rescan after a clean-up does.
    QList<CacheFileEntry> shown;
    for (auto _ : state) {
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        QList<CacheFileEntry> entries = bench::runOnEventLoop(service.scan());
        const qsizetype found = entries.size();
        shown = std::move(entries);
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        stalls.push_back(meter.longestMs());
        state.SetIterationTime(times.back() / 1e3);
        if (found != kFolders * kFilesPerFolder) {
            state.SkipWithError("the scan missed files");
            break;
        }
    }
    report(state, times, stalls);
}

/// The same meter over an idle loop for about as long as a scan takes: what the machine alone does
/// to the loop's ticks, the floor under the stalls above.
void BM_IdleLoopStall(benchmark::State& state) {
    std::vector<double> times, stalls;
    for (auto _ : state) {
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        QEventLoop idle;
        QTimer::singleShot(1500, &idle, &QEventLoop::quit);
        idle.exec();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        stalls.push_back(meter.longestMs());
        state.SetIterationTime(times.back() / 1e3);
    }
    report(state, times, stalls);
}

void BM_CachePreview(benchmark::State& state) {
    CacheCleanupService service = cache().service();
    const QList<CacheFileEntry> entries = bench::runOnEventLoop(service.scan());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const std::pair<CacheAge, CacheCategory> choices[] = {{CacheAge::month, CacheCategory::all},
                                                          {CacheAge::week, CacheCategory::large},
                                                          {CacheAge::day, CacheCategory::video}};
    std::vector<double> times, stalls;
    int turn = 0;
    for (auto _ : state) {
        const auto [age, category] = choices[turn++ % 3];
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(CacheCleanupService::previewBytes(entries, age, category, now));
        // The preview runs on the UI thread: its whole time is the stall.
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        stalls.push_back(times.back());
        state.SetIterationTime(times.back() / 1e3);
    }
    report(state, times, stalls);
}

void BM_CacheClear(benchmark::State& state) {
    CacheCleanupService service = cache().service();
    std::vector<double> times, stalls;
    for (auto _ : state) {
        state.PauseTiming();
        cache().seed();
        const QList<CacheFileEntry> entries = bench::runOnEventLoop(service.scan());
        state.ResumeTiming();
        StallMeter meter;
        QElapsedTimer clock;
        clock.start();
        const qint64 freed = bench::runOnEventLoop(
            service.clear(entries, CacheAge::month, CacheCategory::all, QDateTime::currentMSecsSinceEpoch()));
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        stalls.push_back(meter.longestMs());
        state.SetIterationTime(times.back() / 1e3);
        if (freed != qint64(kFolders) * kFilesPerFolder / 5 * kFileSize) {
            state.SkipWithError("cleared the wrong files");
            break;
        }
    }
    report(state, times, stalls);
}

void BM_LanguageSwitch(benchmark::State& state) {
    using namespace journey;
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/settings-bench-XXXXXX"));
    journey::Display display;
    if (!display.start(folder.path() + QStringLiteral("/xvfb.log"))) return state.SkipWithError("no X server");
    StandIn service(folder.path(), {.accounts = QStringLiteral("usr_alice=Alice,usr_bob=Bob"),
                                    .directChats = QStringLiteral("usr_alice:usr_bob"),
                                    .friendships = QStringLiteral("usr_alice:usr_bob")});
    if (!service.start()) return state.SkipWithError("the stand-in service did not start");
    App app(service, display, folder.path() + QStringLiteral("/alice"), QStringLiteral("alice"), {});
    if (!app.start() || !app.signIn(QStringLiteral("usr_alice"))) return state.SkipWithError("the app did not sign in");
    if (!app.openChat(QStringLiteral("Bob")) || !app.sendText(QStringLiteral("Lunch at noon")))
        return state.SkipWithError("no chat open");
    // The contacts and moments pages built once, then the chat list with the chat and the settings
    // window over it.
    for (const char* tab : {"railTabcontacts", "railTabmoments", "railTabchat"}) app.click({{"object", tab}});
    if (!app.click({{"object", "railAvatar"}}) || !app.click({{"object", "contextMenuRow"}, {"index", 0}}) ||
        !app.waitFor({{"object", "settingsWindow"}}))
        return state.SkipWithError("the settings window did not open");
    std::vector<double> times;
    int turn = 0;
    for (auto _ : state) {
        const QJsonObject reply = app.command(
            {{"op", "setting"}, {"name", "language"}, {"value", turn++ % 2 ? QStringLiteral("en") : QStringLiteral("ja")}});
        if (!reply.value("ok").toBool()) return state.SkipWithError("the switch failed");
        times.push_back(reply.value("elapsed_us").toDouble() / 1e3);
        state.SetIterationTime(times.back() / 1e3);
    }
    if (times.empty()) return;
    state.counters["median_ms"] = bench::median(times);
    state.counters["max_ms"] = *std::max_element(times.begin(), times.end());
}

}  // namespace

BENCHMARK(BM_CacheScan)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_IdleLoopStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CachePreview)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_CacheClear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LanguageSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
