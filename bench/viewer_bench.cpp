// Opening a 6000 × 4000 picture in the image viewer window (offscreen, 900 × 700): from the
// "open" call on the channel until the window shows the picture fitted, for a JPEG and a PNG.
// Meanwhile a 1 ms timer on the UI thread notes its longest gap (the longest stall the user would
// feel; goal under 16 ms) and the resident memory it sees (its peak rise over the resident memory
// before the open). Between opens the viewer shows a small picture, so each open starts afresh.
#include "app/framework/channels/method_channel.h"
#include "bench/bench_account.h"
#include "bench/bench_main.h"
#include "bench/bench_pictures.h"
#include "bench/bench_stats.h"
#include "host/image_viewer/image_viewer_window_controller.h"
#include "host/image_viewer/pannable_image_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMainWindow>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

const QSize kLarge(6000, 4000);

struct Pictures {
    QTemporaryDir dir;
    QString jpeg;
    QString png;
    QString small;
    Pictures() {
        jpeg = dir.filePath(QStringLiteral("large.jpg"));
        QFile out(jpeg);
        if (out.open(QIODevice::WriteOnly)) out.write(bench::jpegOf(kLarge, 7));
        out.close();
        // The same photograph-like picture as a PNG (lossless, so several times the bytes).
        png = dir.filePath(QStringLiteral("large.png"));
        QImage(jpeg).save(png, "PNG", 50);
        small = dir.filePath(QStringLiteral("small.png"));
        QImage tiny(64, 48, QImage::Format_RGB32);
        tiny.fill(Qt::gray);
        tiny.save(small);
    }
};

Pictures& pictures() {
    static Pictures shared;
    return shared;
}

struct Viewer {
    MethodChannelBus bus;
    host::ImageViewerWindowController controller{bus, {}};
    Viewer() {
        bus.setHandler(ChannelSide::App, QStringLiteral("imageviewer"),
                       [](MethodCall) -> QCoro::Task<QVariant> { co_return QVariant(); });
    }
    ~Viewer() {
        if (controller.window()) controller.window()->hide();
    }
    void open(const QString& path) {
        bench::runOnEventLoop([](MethodChannelBus* bus, QString path) -> QCoro::Task<bool> {
            auto opening = bus->invoke(ChannelSide::App, QStringLiteral("imageviewer"), QStringLiteral("open"),
                                       QVariantMap{{QStringLiteral("localPath"), path}});
            co_await std::move(opening);
            co_return true;
        }(&bus, path));
    }
    QSize shown() const { return controller.imageView()->hasImage() ? controller.imageView()->image().size() : QSize(); }
};

void openLarge(benchmark::State& state, const QString& path) {
    Pictures& p = pictures();
    Viewer viewer;
    std::vector<double> opens;
    std::vector<double> stalls;
    double peakRise = 0;
    for (auto _ : state) {
        viewer.open(p.small);
        bench::spinUntil([&viewer] { return viewer.shown() == QSize(64, 48); }, 10'000);
        QCoreApplication::processEvents();

        const double before = bench::residentMiB();
        double peak = before;
        qint64 worstGap = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worstGap = std::max(worstGap, sinceTick.nsecsElapsed());
            sinceTick.restart();
            peak = std::max(peak, bench::residentMiB());
        });
        QElapsedTimer clock;
        clock.start();
        sinceTick.start();
        ticker.start();
        viewer.open(path);
        const bool shown = bench::spinUntil(
            [&viewer] {
                const QSize size = viewer.shown();
                return size.isValid() && size != QSize(64, 48);
            },
            60'000);
        viewer.controller.window()->repaint();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        ticker.stop();
        worstGap = std::max(worstGap, sinceTick.nsecsElapsed());
        if (!shown) {
            state.SkipWithError("the picture never showed");
            return;
        }
        state.SetIterationTime(seconds);
        opens.push_back(seconds * 1e3);
        stalls.push_back(double(worstGap) / 1e6);
        peakRise = std::max(peakRise, peak - before);
    }
    state.counters["open_median_ms"] = bench::median(opens);
    state.counters["ui_stall_max_ms"] = *std::max_element(stalls.begin(), stalls.end());
    state.counters["ui_stall_median_ms"] = bench::median(stalls);
    state.counters["rss_peak_rise_MiB"] = peakRise;
    state.counters["file_MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["shown_px"] = double(viewer.shown().width());
}

void BM_OpenLargeJpeg(benchmark::State& state) { openLarge(state, pictures().jpeg); }
void BM_OpenLargePng(benchmark::State& state) { openLarge(state, pictures().png); }

BENCHMARK(BM_OpenLargeJpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OpenLargePng)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
