// The screenshot overlay under Xvfb (QT_QPA_PLATFORM=xcb): from a hot-key press until the overlay
// is on screen with what lies under the pointer outlined, with and without the picture that leaves
// the main window out; and one pointer move in preview and annotating mode painted by the pane
// under it, at a capture density of 2 (3200 × 2000 pixels for a 1600 × 1000 screen).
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
    QTest::qWaitForWindowExposed(&mainWindow);
    auto hotKey = std::make_unique<BenchHotKey>();
    BenchHotKey* key = hotKey.get();
    ScreenshotOverlayController controller(bus, &mainWindow,
                                           ScreenshotOverlayController::Options{.hotKey = std::move(hotKey), .cacheDir = dir.path()});
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (withAltImage) controller.startCapture(true);
        else key->press();
        QTest::qWaitFor([&] { return controller.overlay() != nullptr; }, 10000);
        ScreenshotOverlayPane* pane = controller.overlay()->panes().first();
        QTest::qWaitForWindowExposed(pane);
        pane->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        controller.overlay()->view().perform(QStringLiteral("cancel"));
        QCoreApplication::processEvents();
        QTest::qWaitFor([&] { return mainWindow.isVisible(); }, 2000);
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
    session->scale = 2;
    session->image = QImage((session->bounds.size() * 2).toSize(), QImage::Format_RGB32);
    for (int y = 0; y < session->image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(session->image.scanLine(y));
        for (int x = 0; x < session->image.width(); ++x) line[x] = qRgb(x % 256, y % 256, (x + y) % 256);
    }
    FakeScheduler scheduler;
    ScreenshotOverlayWindow window(session, scheduler);
    window.present();
    ScreenshotOverlayPane* pane = window.panes().first();
    QTest::qWaitForWindowExposed(pane);
    ScreenshotOverlayView& view = window.view();
    view.mousePress({300, 200});
    view.pointerMoved({1100, 700});
    view.mouseRelease({1100, 700});
    const ToolbarItem first = view.toolbar().first();
    const ToolbarItem last = view.toolbar().last();
    if (annotating) {
        view.toolbarItemClicked(view.toolbar()[1]);  // the pen
        view.mousePress({400, 300});
    }
    pane->repaint();
    int step = 0;
    for (auto _ : state) {
        ++step;
        const QPointF p = annotating ? QPointF(400 + step % 600, 300 + (step * 7) % 350)
                                     : (step % 2 ? first.rect.center() : last.rect.center());
        QElapsedTimer timer;
        timer.start();
        view.pointerMoved(p);
        pane->repaint();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    if (annotating) view.mouseRelease({400, 300});
    window.close();
}
BENCHMARK(BM_PointerMovePainted)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("xcb") : qgetenv("QT_QPA_PLATFORM"));
    return ostrel::bench::runWithWidgets(argc, argv);
}
