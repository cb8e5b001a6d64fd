// The update download on loopback, Release figure: a 64 MiB archive served by the stand-in's
// "/updates" route (in this process), fetched once in four ranged segments and once as a single
// stream, as MB/s.
#include "app/features/appversion/data/update_download.h"
#include "app/features/downloads/data/download_transfer.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "service/service.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;
using namespace std::chrono_literals;

// Serves as file size, completeness check and throughput figure. It must stay a multiple of the 1
// MiB chunk below: the integer division gives 64 whole chunks, and a remainder would never be
// written, so the size checks would fail.
constexpr qint64 kSize = 64 * 1024 * 1024;

// Member order matters: the service is declared last and so destroyed first, while the scheduler
// it was given and the directories it was pointed at still exist.
struct Served {
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    QTemporaryDir files;
    QTemporaryDir data;
    QTemporaryDir downloads;
    std::unique_ptr<service::Service> service;

    Served() {
        QFile file(files.filePath(QStringLiteral("update.zip")));
        file.open(QIODevice::WriteOnly);
        // Starting uninitialised is fine because each pass overwrites the whole chunk: 1,048,576 /
        // 4 = 262,144 random words.
        QByteArray chunk(1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < kSize / chunk.size(); ++i) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
            file.write(chunk);
        }
        file.close();
        service::ServiceSettings settings;
        // Port 0 lets the system pick a free port, so url() has to ask the service for the real
        // one once it has started.
        settings.port = 0;
        settings.dataDir = data.path();
        settings.updatesDir = files.path();
        settings.maxBodyBytes = 1024;
        service = std::make_unique<service::Service>(settings, *scheduler);
        service->start();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/updates/update.zip").arg(service->port()); }
    QString target() const { return downloads.filePath(QStringLiteral("update.zip")); }
};

Served& served() { return ostrel::bench::keptForRun<Served>(); }

void BM_UpdateSegmented(benchmark::State& state) {
    Served& s = served();
    for (auto _ : state) {
        // A false result counts as a failure even if a file arrived, so a transfer that was not
        // segmented cannot pass as a segmented figure.
        const bool segmented = runTask(downloadSegmented(s.scheduler, s.url(), s.target(), std::nullopt, {}), 120s);
        if (!segmented || QFile(s.target()).size() != kSize) state.SkipWithError("segmented transfer failed");
        // Removal is part of the timed loop; it ensures that the next pass starts with no file at
        // the target, and that its size check cannot be met by an old one.
        QFile::remove(s.target());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

void BM_UpdateSingleStream(benchmark::State& state) {
    Served& s = served();
    for (auto _ : state) {
        runTask(downloadUrlToPath(*s.scheduler, s.url(), s.target(), {}), 120s);
        if (QFile(s.target()).size() != kSize) state.SkipWithError("single-stream transfer failed");
        QFile::remove(s.target());
    }
    state.SetBytesProcessed(state.iterations() * kSize);
}

// Wall time is the measure because a transfer includes waiting, which CPU time would leave out.
BENCHMARK(BM_UpdateSegmented)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UpdateSingleStream)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
