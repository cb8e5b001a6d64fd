// The screenshot overlay under Xvfb (QT_QPA_PLATFORM=xcb): from a hot-key press until the overlay
// is on screen with what lies under the pointer outlined, with and without the picture that leaves
// the main window out; and one pointer move in preview and annotating mode painted by the pane
// under it, at the screen's density (QT_SCALE_FACTOR=2: a 1600 × 1000 pixel screen of 800 × 500
// points).
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_main.h"
#include "host/screenshot/global_hot_key.h"
#include "host/screenshot/screenshot_overlay_controller.h"
#include "host/screenshot/screenshot_overlay_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;
using namespace ostrel::host;

struct BenchHotKey : GlobalHotKey {
    bool available() const override { return true; }
    bool registerKey(qint64, qint64) override { return true; }
    void unregisterKey() override {}
    void press() { pressed(); }
};

/// Hot key to overlay: the press, the capture (the real screen grab and window list) and the
/// overlay shown and painted once. With `altImage` the capture is App's, which hides the main
/// window for a second grab.
void BM_HotKeyToOverlay(benchmark::State& state) {
    const bool withAltImage = state.range(0) != 0;
    QTemporaryDir dir;
    MethodChannelBus bus;
    QWidget mainWindow;
    mainWindow.setGeometry(200, 200, 900, 600);
    mainWindow.show();
    (void)QTest::qWaitForWindowExposed(&mainWindow);
    auto hotKey = std::make_unique<BenchHotKey>();
    BenchHotKey* key = hotKey.get();
    ScreenshotOverlayController controller(bus, &mainWindow,
                                           ScreenshotOverlayController::Options{.hotKey = std::move(hotKey), .cacheDir = dir.path()});
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (withAltImage) controller.startCapture(true);
        else key->press();
        (void)QTest::qWaitFor([&] { return controller.overlay() != nullptr; }, 10000);
        ScreenshotOverlayPane* pane = controller.overlay()->panes().first();
        (void)QTest::qWaitForWindowExposed(pane);
        pane->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        controller.overlay()->view().perform(QStringLiteral("cancel"));
        QCoreApplication::processEvents();
        (void)QTest::qWaitFor([&] { return mainWindow.isVisible(); }, 2000);
    }
    state.counters["screens"] = double(QGuiApplication::screens().size());
}
BENCHMARK(BM_HotKeyToOverlay)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

/// One pointer move in preview (over the toolbar, so the hot item changes) or annotating mode (a
/// pen stroke growing), painted synchronously by the pane.
void BM_PointerMovePainted(benchmark::State& state) {
    const bool annotating = state.range(0) != 0;
    auto session = std::make_shared<ScreenshotSession>();
    session->bounds = QRectF(QGuiApplication::primaryScreen()->geometry());
    // The picture has the screen's density, as a capture would (run with QT_SCALE_FACTOR=2).
    session->scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    session->image = QImage((session->bounds.size() * session->scale).toSize(), QImage::Format_RGB32);
    for (int y = 0; y < session->image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(session->image.scanLine(y));
        for (int x = 0; x < session->image.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    FakeScheduler scheduler;
    ScreenshotOverlayWindow window(session, scheduler);
    window.present();
    ScreenshotOverlayPane* pane = window.panes().first();
    (void)QTest::qWaitForWindowExposed(pane);
    ScreenshotOverlayView& view = window.view();
    const QSizeF size = session->bounds.size();
    view.mousePress(QPointF(size.width() * 0.15, size.height() * 0.15));
    view.pointerMoved(QPointF(size.width() * 0.7, size.height() * 0.65));
    view.mouseRelease(QPointF(size.width() * 0.7, size.height() * 0.65));
    const ToolbarItem first = view.toolbar().first();
    const ToolbarItem last = view.toolbar().last();
    if (annotating) {
        view.toolbarItemClicked(view.toolbar()[1]);  // the pen
        view.mousePress(QPointF(size.width() * 0.2, size.height() * 0.2));
    }
    pane->repaint();
    int step = 0;
    for (auto _ : state) {
        ++step;
        const QPointF p = annotating ? QPointF(size.width() * 0.2 + step % 300, size.height() * 0.2 + (step * 7) % 200)
                                     : (step % 2 ? first.rect.center() : last.rect.center());
        QElapsedTimer timer;
        timer.start();
        view.pointerMoved(p);
        pane->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    if (annotating) view.mouseRelease(QPointF(size.width() * 0.2, size.height() * 0.2));
    window.close();
}
BENCHMARK(BM_PointerMovePainted)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

/// Saving a full-screen selection with 50 strokes: from the click on save until App has the file.
/// Meanwhile a 1 ms timer on the UI thread notes its longest gap (goal: under one 16 ms frame);
/// rendering and encoding run on a worker.
void BM_SaveFullScreenWith50Strokes(benchmark::State& state) {
    QTemporaryDir dir;
    MethodChannelBus bus;
    ScreenshotOverlayController controller(
        bus, nullptr,
        ScreenshotOverlayController::Options{.hotKey = std::make_unique<BenchHotKey>(),
                                             .cacheDir = dir.path(),
                                             .capture = [](CaptureOptions) -> QCoro::Task<CaptureResult> {
                                                 ScreenshotSession s;
                                                 s.bounds = QRectF(QGuiApplication::primaryScreen()->geometry());
                                                 s.scale = QGuiApplication::primaryScreen()->devicePixelRatio();
                                                 s.image = QImage((s.bounds.size() * s.scale).toSize(), QImage::Format_RGB32);
                                                 for (int y = 0; y < s.image.height(); ++y) {
                                                     auto* line = reinterpret_cast<QRgb*>(s.image.scanLine(y));
                                                     for (int x = 0; x < s.image.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x * y) % 256);
                                                 }
                                                 co_return CaptureResult{s, false};
                                             }});
    int saved = 0;
    QObject::connect(&controller, &ScreenshotOverlayController::actionSent, [&] { ++saved; });
    double longestGap = 0;
    double performMs = 0;
    for (auto _ : state) {
        controller.startCapture(false);
        (void)QTest::qWaitFor([&] { return controller.overlay() != nullptr; }, 10000);
        // On screen and painted, as it is long before the user picks save.
        (void)QTest::qWaitForWindowExposed(controller.overlay()->panes().first());
        ScreenshotOverlayView& view = controller.overlay()->view();
        const QSizeF size = view.viewRect().size();
        view.mousePress({0, 0});
        view.pointerMoved({size.width(), size.height()});
        view.mouseRelease({size.width(), size.height()});
        view.toolbarItemClicked(view.toolbar()[1]);  // the pen
        for (int i = 0; i < 50; ++i) {
            view.mousePress(QPointF(20 + i * 15, 40));
            for (int j = 1; j <= 20; ++j) view.pointerMoved(QPointF(20 + i * 15 + j * 3, 40 + j * 20));
            view.mouseRelease(QPointF(20 + i * 15 + 60, 440));
        }
        controller.overlay()->panes().first()->repaint();
        QCoreApplication::processEvents();
        QElapsedTimer gap;
        gap.start();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, double(gap.restart())); });
        ticker.start(1);
        const int before = saved;
        QElapsedTimer timer;
        timer.start();
        gap.restart();
        view.perform(QStringLiteral("save"));
        performMs = std::max(performMs, double(gap.restart()));
        (void)QTest::qWaitFor([&] { return saved > before; }, 30000);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        ticker.stop();
    }
    state.counters["longest_ui_gap_ms"] = longestGap;
    state.counters["perform_ms"] = performMs;
}
BENCHMARK(BM_SaveFullScreenWith50Strokes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("xcb") : qgetenv("QT_QPA_PLATFORM"));
    return ostrel::bench::runWithWidgets(argc, argv);
}
