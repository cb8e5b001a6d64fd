// The downloads feature, Release figures:
// - a loopback transfer of 256 MiB and of 1 GiB through the downloads list (a streaming server in
//   this process that never holds more than a few MiB): MB/s, and the peak rise of resident memory
//   over the transfer, which should not grow with the size (the body streams to disk);
// - the Files page over a folder of 5,000 files in a 1000 × 800 offscreen window: listing the
//   folder (the scan on its worker), publishing (from `refresh` until the page has laid out the
//   list), and scrolling from the top to the end at 240 px a frame, each frame timed from the
//   scroll call until the list has laid out and the window has painted (median, 99th percentile),
//   with the most rows alive at once.
#include "app/core/providers/preferences_store_provider.h"
#include "app/features/downloads/data/download_service.h"
#include "app/features/downloads/logic/downloads_notifier.h"
#include "app/features/downloads/presentation/desktop/downloads_page_desktop.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_account.h"
#include "bench/bench_main.h"
#include "bench/bench_pictures.h"
#include "bench/bench_stats.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kFiles = 5000;
constexpr int kScrollPerFrame = 240;

/// Answers every GET with `size` bytes, written as the socket drains: at most a few MiB wait in
/// its buffer, so the server's memory does not grow with the size either.
class StreamingServer {
public:
    // The body is one 1 MiB block sent over and over, so no reply is ever built whole. No port is
    // given to `listen`, so the system picks a free one and `url` reads it back.
    explicit StreamingServer(qint64 size) : m_size(size), m_chunk(1 << 20, 'x') {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) serve(socket);
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/blob").arg(m_server.serverPort()); }

private:
    // The lambdas below are copied into their connections, so they share the request text and the
    // progress through shared pointers. `sent` is -1 until the header has been written, then
    // counts the body bytes handed to the socket.
    void serve(QTcpSocket* socket) {
        auto request = std::make_shared<QByteArray>();
        auto sent = std::make_shared<qint64>(-1);
        const auto pump = [this, socket, sent] {
            // A new block goes in only while less than 4 MiB is waiting, so the buffer stays below
            // 5 MiB. At -1 the loop does nothing, which keeps body bytes from going out ahead of
            // the header.
            while (*sent >= 0 && *sent < m_size && socket->bytesToWrite() < 4 * m_chunk.size()) {
                const qint64 n = std::min<qint64>(m_chunk.size(), m_size - *sent);
                socket->write(m_chunk.constData(), n);
                *sent += n;
            }
            // `disconnectFromHost` lets the pending bytes drain before it closes, so the tail of
            // the body still reaches the client.
            if (*sent == m_size) socket->disconnectFromHost();
        };
        // A request may arrive in pieces, so they are gathered until the blank line that ends its
        // header. Once `sent` has left -1, later input is ignored and the reply is started only
        // once.
        QObject::connect(socket, &QTcpSocket::readyRead, [socket, request, sent, pump, this] {
            request->append(socket->readAll());
            if (*sent >= 0 || !request->contains("\r\n\r\n")) return;
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          QByteArray::number(m_size) + "\r\nConnection: close\r\n\r\n");
            *sent = 0;
            // This first call fills the buffer; after that each `bytesWritten` tops it up until
            // the body is complete.
            pump();
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, pump);
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    qint64 m_size;
    QByteArray m_chunk;
};

// A downloads stack of its own over a temporary directory. `root` is declared first and so
// destroyed last: the container, service and preferences are released before the directory is
// removed. The notifier override captures `this`, so a Folder must stay at its address while its
// container is in use.
struct Folder {
    QTemporaryDir root;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<Preferences> prefs;
    std::shared_ptr<DownloadService> service;
    std::unique_ptr<ProviderContainer> container;

    Folder() {
        prefs = std::make_shared<Preferences>(root.filePath(QStringLiteral("prefs.json")), *scheduler);
        const QString dir = root.filePath(QStringLiteral("Downloads/Ostrel"));
        QDir().mkpath(dir);
        service = std::make_shared<DownloadService>(
            DownloadService::Dependencies{.prefs = prefs, .defaultDir = [dir] { return dir; }, .tempDir = root.filePath("cache")});
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            preferencesStoreProvider.overrideWithValue(prefs),
            downloadServiceProvider.overrideWithValue(service),
            downloadsProvider.overrideWith([this](Ref& ref) {
                return std::make_unique<DownloadsNotifier>(ref, service, scheduler, nullptr);
            })});
    }
    // Must name the same path as the constructor, which creates the directory and gives it to the
    // service.
    QString dir() const { return root.filePath(QStringLiteral("Downloads/Ostrel")); }
    DownloadsNotifier& downloads() { return container->read(downloadsProvider); }
};

void BM_LoopbackTransfer(benchmark::State& state) {
    // The argument is in MiB: 256 << 20 is 268,435,456 bytes.
    const qint64 size = state.range(0) << 20;
    Folder folder;
    // The lambda captures nothing and takes the notifier as a parameter, because a coroutine
    // copies its parameters into its own frame, while captures would stay in the lambda object.
    // This first refresh ends before any timing starts.
    bench::runOnEventLoop([](DownloadsNotifier* d) -> QCoro::Task<bool> {
        auto refreshing = d->refresh();
        co_await std::move(refreshing);
        co_return true;
    }(&folder.downloads()));
    StreamingServer server(size);
    double peakRise = 0;
    std::vector<double> rates;
    for (auto _ : state) {
        // Taken anew in each iteration, so memory kept from an earlier transfer does not count as
        // a rise.
        const double before = bench::residentMiB();
        double peak = before;
        QTimer sampler;
        // The timer fires on the thread that also runs the server, between its other events, so a
        // spike shorter than the gap between two samples can be missed.
        sampler.setInterval(10);
        QObject::connect(&sampler, &QTimer::timeout, [&peak] { peak = std::max(peak, bench::residentMiB()); });
        sampler.start();
        QElapsedTimer clock;
        clock.start();
        const QString path = bench::runOnEventLoop([](DownloadsNotifier* d, QString url) -> QCoro::Task<QString> {
            try {
                auto downloading = d->download(std::move(url), QStringLiteral("blob.bin"));
                co_return co_await std::move(downloading);
            } catch (...) {
                co_return QString();
            }
        }(&folder.downloads(), server.url()));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        sampler.stop();
        // The size is compared as well, so a truncated file cannot pass as a fast transfer.
        // Returning here also leaves the counters unset.
        if (path.isEmpty() || QFileInfo(path).size() != size) {
            state.SkipWithError("the transfer failed");
            return;
        }
        state.SetIterationTime(seconds);
        rates.push_back(double(size) / (1024.0 * 1024.0) / seconds);
        peakRise = std::max(peakRise, peak - before);
        // The file is deleted and the list refreshed after the time has been recorded, so the next
        // iteration starts without the old blob and the clean-up is not measured.
        QFile::remove(path);
        bench::runOnEventLoop([](DownloadsNotifier* d) -> QCoro::Task<bool> {
            auto refreshing = d->refresh();
            co_await std::move(refreshing);
            co_return true;
        }(&folder.downloads()));
    }
    state.counters["MiB_per_s"] = bench::median(rates);
    state.counters["rss_peak_rise_MiB"] = peakRise;
}
BENCHMARK(BM_LoopbackTransfer)->Arg(256)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

struct ManyFiles {
    Folder folder;
    ManyFiles() {
        // The extensions rotate, giving 1,000 files of each kind, and the sizes run from 512 to
        // 4,607 bytes. File 7 is `file-0007.zip` with 519 bytes; file 4,096 is back at 512.
        for (int i = 0; i < kFiles; ++i) {
            QFile file(QDir(folder.dir()).filePath(QStringLiteral("file-%1.%2").arg(i, 4, 10, QLatin1Char('0')).arg(
                i % 5 == 0 ? "png" : i % 5 == 1 ? "pdf" : i % 5 == 2 ? "zip" : i % 5 == 3 ? "mp4" : "txt")));
            if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(512 + i % 4096, 'a'));
        }
    }
};

// Built on the first call and then shared by the listing and page benchmarks, so the files are
// written once, before either starts its clock. The transfer benchmark has its own Folder, so its
// blob does not appear here.
ManyFiles& manyFiles() {
    static ManyFiles shared;
    return shared;
}

void BM_ListFiveThousandFiles(benchmark::State& state) {
    ManyFiles& m = manyFiles();
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // Asks the service directly, without the notifier or the page, so the time is that of the
        // scan and its return to this thread.
        const int count = bench::runOnEventLoop([](DownloadService* s) -> QCoro::Task<int> {
            auto scanning = s->scanFolder();
            const DownloadFolderScan scan = co_await std::move(scanning);
            co_return int(scan.files.size());
        }(m.folder.service.get()));
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e3);
        state.counters["files"] = count;
    }
    state.counters["median_ms"] = bench::median(times);
}
BENCHMARK(BM_ListFiveThousandFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_FilesPagePublishAndScroll(benchmark::State& state) {
    ManyFiles& m = manyFiles();
    for (auto _ : state) {
        DownloadsPageDesktop page(*m.folder.container);
        page.resize(1000, 800);
        page.show();
        // `feed` can be null at first. Waiting for it and settling the list before the clock
        // starts keeps the page's creation out of the publish time.
        bench::spinUntil([&page] { return page.feed() != nullptr; }, 10'000);
        bench::settleList(page.feed(), page);
        QElapsedTimer clock;
        clock.start();
        bench::runOnEventLoop([](DownloadsNotifier* d) -> QCoro::Task<bool> {
            auto refreshing = d->refresh();
            co_await std::move(refreshing);
            co_return true;
        }(&m.folder.downloads()));
        // The end of `refresh` does not by itself show that the page has taken over the list, so
        // the wait is on what the page shows.
        bench::spinUntil([&page] { return page.shown().size() == kFiles; }, 30'000);
        // Read again after the publish instead of kept from before, so the scroll does not depend
        // on the page still using the same list object.
        VirtualList* list = page.feed();
        bench::settleList(list, page);
        const double publishMs = double(clock.nsecsElapsed()) / 1e6;

        std::vector<double> frames;
        int liveRows = 0;
        double total = 0;
        while (list->offset() < list->maxExtent()) {
            QElapsedTimer frame;
            frame.start();
            // The last step is cut to land exactly on the end, which is what stops the loop: with
            // an extent of 1,000 the offsets are 240, 480, 720, 960 and 1,000.
            list->jumpTo(std::min(list->maxExtent(), list->offset() + kScrollPerFrame));
            bench::settleList(list, page);
            const double seconds = double(frame.nsecsElapsed()) / 1e9;
            frames.push_back(seconds * 1e3);
            total += seconds;
            liveRows = std::max(liveRows, int(list->builtRows().size()));
            // Bounds the loop should the offset never reach the extent; 100,000 frames would cover
            // 24 million pixels.
            if (frames.size() > 100'000) break;
        }
        // Only the scroll frames make up the reported time; publishing appears in its own counter.
        state.SetIterationTime(total);
        // Reads 5,000 after a complete publish; a smaller number means the other figures come from
        // a partial list.
        state.counters["listed"] = double(page.shown().size());
        state.counters["publish_ms"] = publishMs;
        state.counters["frames"] = double(frames.size());
        state.counters["frame_median_ms"] = bench::percentile(frames, 0.5);
        state.counters["frame_p99_ms"] = bench::percentile(frames, 0.99);
        state.counters["live_rows_max"] = liveRows;
        state.counters["rss_MiB"] = bench::residentMiB();
    }
}
// The counters are assigned, not added up, so with more iterations only the last one's values
// would remain.
BENCHMARK(BM_FilesPagePublishAndScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The page is a widget and needs an application object first, which the plain `BENCHMARK_MAIN`
// does not create.
int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
