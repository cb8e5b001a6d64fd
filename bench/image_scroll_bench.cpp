// Picture messages in the virtualised list, served by the stand-in service (its own process,
// loopback): 2,000 image bubbles, each its own upload, of pictures from 320 × 240 up to
// 4000 × 3000, in a 1000 × 800 window at pixel ratio 1, offscreen. Measured:
// - scrolling the whole list from top to bottom one viewport at a time, each step timed from the
//   scroll call until the list has laid out and the window has painted (median and 99th
//   percentile); after every step the event loop runs for up to 50 ms so pictures arrive as they
//   would while a person reads, and those waits are not counted;
// - the decoded picture bytes the process-wide pixmap cache holds for these bubbles (the peak over
//   the scroll, the app's own cache cap beside it), and the resident memory;
// - showing a 12-megapixel JPEG at bubble width: a new bubble for an address not fetched yet, from
//   its creation until it shows the picture (fetch from the service, decode at 600 px wide), and
//   the decode alone from the file cache.
#include "app/core/providers/image_cache_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/files/http_file_cache.h"
#include "app/features/chat/presentation/bubbles/image_bubble.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/image_cache.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_main.h"
#include "bench/bench_pictures.h"
#include "bench/bench_stats.h"

#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <unistd.h>

namespace {

using namespace ostrel;

constexpr int kMessages = 2000;
constexpr int kWindowWidth = 1000;
constexpr int kWindowHeight = 800;
/// The cap the application gives the pixmap cache at start-up.
constexpr int kAppPixmapCacheKb = 80 * 1024;
const QSize kPictureSizes[] = {{4000, 3000}, {3000, 4000}, {1600, 1200}, {800, 600}, {320, 240}};

double residentMiB() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2) return 0;
    return double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct PictureMessage {
    Message message;
    MediaFragment media;
};

class PictureModel final : public VirtualListModel {
public:
    PictureModel(ProviderContainer& container, const QList<PictureMessage>& rows) : m_container(container), m_rows(rows) {}
    int count() const override { return int(m_rows.size()); }
    QString key(int index) const override { return m_rows[index].message.id; }
    QWidget* createRow(int, QWidget* parent) override {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 8, 16, 8);
        layout->addWidget(new ImageBubble(m_container, m_rows.first().message, m_rows.first().media), 0, Qt::AlignLeft);
        layout->addStretch(1);
        return row;
    }
    void bindRow(QWidget* row, int index) override {
        auto* bubble = row->findChild<ImageBubble*>();
        bubble->setMessage(m_rows[index].message, m_rows[index].media);
    }

private:
    ProviderContainer& m_container;
    const QList<PictureMessage>& m_rows;
};

struct Harness {
    bench::PictureService service;
    QTemporaryDir files;
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();
    std::shared_ptr<HttpFileCache> fileCache;
    std::unique_ptr<ProviderContainer> container;
    QList<PictureMessage> rows;
    QString error;

    bool setUp() {
        if (!service.start(error)) return false;
        QPixmapCache::setCacheLimit(kAppPixmapCacheKb);
        QList<QByteArray> pictures;
        for (int i = 0; i < int(std::size(kPictureSizes)); ++i) pictures << bench::jpegOf(kPictureSizes[i], i);
        for (int i = 0; i < kMessages; ++i) {
            const int kind = i % int(std::size(kPictureSizes));
            const QString url = service.upload(pictures[kind], QStringLiteral("p%1.jpg").arg(i));
            if (url.isEmpty()) {
                error = QStringLiteral("upload %1 failed").arg(i);
                return false;
            }
            PictureMessage row;
            row.message.id = QStringLiteral("m%1").arg(i, 5, 10, QLatin1Char('0'));
            row.message.chatId = service.process.chatId;
            row.media.kind = QStringLiteral("image");
            row.media.url = url;
            row.media.width = kPictureSizes[kind].width();
            row.media.height = kPictureSizes[kind].height();
            rows << row;
        }
        HttpFileCache::Options options;
        options.folder = files.filePath(QStringLiteral("files"));
        options.scheduler = scheduler;
        options.serviceOrigin = service.origin;
        const QString token = service.token;
        options.accessToken = [token] { return std::optional<QString>(token); };
        fileCache = std::make_shared<HttpFileCache>(options);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(scheduler),
            serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.origin)),
            fileCacheProvider.overrideWithValue(std::shared_ptr<FileCache>(fileCache)),
        });
        return true;
    }

    /// Bytes of the decoded pictures of these bubbles that the pixmap cache holds.
    qint64 decodedBytesHeld() const {
        const std::shared_ptr<ImageCache> cache = *container->read(imageCacheProvider);
        qint64 bytes = 0;
        for (const PictureMessage& row : rows) {
            const QSizeF limit = imageBubbleMaxSize(QSize(int(*row.media.width), int(*row.media.height)), kWindowWidth, 1.0);
            const ImageRequest request{row.media.url, int(std::lround(limit.width())), ImageRequest::Fit::width};
            if (const std::optional<QPixmap> held = cache->cached(request))
                bytes += qint64(held->width()) * held->height() * held->depth() / 8;
        }
        return bytes;
    }
};

Harness& harness() {
    Harness& shared = ostrel::bench::keptForRun<Harness>();
    static const bool ready = shared.setUp();
    Q_UNUSED(ready);
    return shared;
}

void BM_ScrollPictureMessages(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        PictureModel model(*h.container, h.rows);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* list = new VirtualList(&window);
        layout->addWidget(list);
        list->setModel(&model);
        window.resize(kWindowWidth, kWindowHeight);
        window.show();
        list->jumpTo(0);
        bench::settleList(list, window);

        std::vector<double> steps;
        qint64 peakBytes = 0;
        double peakResident = 0;
        double total = 0;
        while (list->offset() < list->maxExtent()) {
            QElapsedTimer timer;
            timer.start();
            list->jumpTo(list->offset() + list->viewportHeight());
            bench::settleList(list, window);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            steps.push_back(seconds * 1e3);
            total += seconds;
            QElapsedTimer reading;
            reading.start();
            while (reading.elapsed() < 50) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            peakBytes = std::max(peakBytes, h.decodedBytesHeld());
            peakResident = std::max(peakResident, residentMiB());
        }
        state.SetIterationTime(total);
        state.counters["steps"] = double(steps.size());
        state.counters["frame_median_ms"] = bench::percentile(steps, 0.5);
        state.counters["frame_p99_ms"] = bench::percentile(steps, 0.99);
        state.counters["decoded_peak_MiB"] = double(peakBytes) / (1024.0 * 1024.0);
        state.counters["cache_cap_MiB"] = kAppPixmapCacheKb / 1024.0;
        state.counters["rss_peak_MiB"] = peakResident;
    }
}
BENCHMARK(BM_ScrollPictureMessages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ShowTwelveMegapixelJpeg(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    const QByteArray photo = bench::jpegOf({4000, 3000}, 99);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    window.resize(kWindowWidth, kWindowHeight);
    window.show();
    std::vector<double> shown;
    int index = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PictureMessage row;
        row.message.id = QStringLiteral("big%1").arg(index);
        row.media.kind = QStringLiteral("image");
        row.media.url = h.service.upload(photo, QStringLiteral("big%1.jpg").arg(index++));
        row.media.width = 4000;
        row.media.height = 3000;
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        auto* bubble = new ImageBubble(*h.container, row.message, row.media);
        layout->addWidget(bubble);
        bench::spinUntil([bubble] { return bubble->shown() == ImageBubble::Shown::picture; }, 30'000);
        window.repaint();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (bubble->shownPixmap().width() != 600) {
            state.SkipWithError("the picture was not shown at 600 px wide");
            break;
        }
        shown.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
        delete bubble;
    }
    state.counters["median_ms"] = bench::percentile(shown, 0.5);
    state.counters["p99_ms"] = bench::percentile(shown, 0.99);
}
BENCHMARK(BM_ShowTwelveMegapixelJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DecodeTwelveMegapixelJpegAtBubbleWidth(benchmark::State& state) {
    Harness& h = harness();
    if (!h.error.isEmpty()) {
        state.SkipWithError(h.error.toStdString().c_str());
        return;
    }
    const QString url = h.service.upload(bench::jpegOf({4000, 3000}, 98), QStringLiteral("decode.jpg"));
    std::vector<double> times;
    for (auto _ : state) {
        // A new cache each time: the file is on disk, the decoded picture is not in memory.
        ImageCache cache(h.fileCache, [origin = h.service.origin](const QString& path) { return origin + path; });
        QElapsedTimer timer;
        timer.start();
        const QPixmap pixmap = bench::runOnEventLoop(cache.load(ImageRequest{url, 600, ImageRequest::Fit::width}));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (pixmap.width() != 600) {
            state.SkipWithError("the picture was not decoded at 600 px wide");
            break;
        }
        times.push_back(seconds * 1e3);
        state.SetIterationTime(seconds);
    }
    state.counters["median_ms"] = bench::percentile(times, 0.5);
    state.counters["p99_ms"] = bench::percentile(times, 0.99);
}
BENCHMARK(BM_DecodeTwelveMegapixelJpegAtBubbleWidth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
