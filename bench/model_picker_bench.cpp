// The model picker over 2,000 models, offscreen in a 900 × 700 window. Measured, each from the call
// until the panel's list has laid out and the window has painted:
// - opening the panel (search box focused, the current model's row scrolled into view);
// - one filtering keystroke in the search box (a key press that narrows 2,000 models to 111),
//   typed once the panel's 150 ms entrance has ended (argument 1), and typed at once, while the
//   panel still fades in and every paint goes through its opacity effect (argument 0).
#include "app/features/local_agents/presentation/model_picker_field.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kModels = 2000;

QStringList models() {
    QStringList list;
    list.reserve(kModels);
    for (int i = 0; i < kModels; ++i) list << QStringLiteral("vendor/model-%1-instruct").arg(i);
    return list;
}

struct PickerWindow {
    PickerWindow() {
        window.resize(900, 700);
        field = new ModelPickerField({.models = models(),
                                      .value = QStringLiteral("vendor/model-1500-instruct"),
                                      .onChanged = [](const QString&) {}},
                                     &window);
        field->setGeometry(40, 60, 320, 28);
        window.show();
        drain();
    }
    static void drain() {
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
    }
    /// Turns the loop until the open list has laid out once more, then paints the window.
    void settle() {
        VirtualList* list = field->list();
        if (list) {
            bool laidOut = false;
            const QMetaObject::Connection connection =
                QObject::connect(list, &VirtualList::laidOut, [&laidOut] { laidOut = true; });
            QElapsedTimer bound;
            bound.start();
            while (!laidOut && bound.elapsed() < 2000) QCoreApplication::processEvents();
            QObject::disconnect(connection);
        }
        QCoreApplication::processEvents();
        window.repaint();
    }
    /// Turns the loop until the open panel's entrance transition has ended.
    void waitEntrance() const {
        const OverlayRoute* route = OverlayRoute::of(field->searchEdit());
        QElapsedTimer bound;
        bound.start();
        while (route && route->transition() && bound.elapsed() < 2000) QCoreApplication::processEvents();
    }
    QWidget window;
    ModelPickerField* field = nullptr;
};

void BM_OpenPanel(benchmark::State& state) {
    PickerWindow harness;
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        harness.field->open();
        harness.settle();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e6);
        state.PauseTiming();
        harness.field->close();
        PickerWindow::drain();
        state.ResumeTiming();
    }
    state.counters["median_us"] = bench::percentile(times, 0.5);
    state.counters["p99_us"] = bench::percentile(times, 0.99);
}
BENCHMARK(BM_OpenPanel)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_FilterKeystroke(benchmark::State& state) {
    PickerWindow harness;
    std::vector<double> times;
    int rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        harness.field->open();
        harness.settle();
        QLineEdit* search = harness.field->searchEdit();
        search->setText(QStringLiteral("model-1"));
        harness.settle();
        if (state.range(0) == 1) harness.waitEntrance();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_9, Qt::NoModifier, QStringLiteral("9"));
        QCoreApplication::sendEvent(search, &press);
        harness.settle();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1e6);
        rows = int(harness.field->rows().size());
        state.PauseTiming();
        harness.field->close();
        PickerWindow::drain();
        state.ResumeTiming();
    }
    state.counters["median_us"] = bench::percentile(times, 0.5);
    state.counters["p99_us"] = bench::percentile(times, 0.99);
    state.counters["rows_after"] = rows;
}
BENCHMARK(BM_FilterKeystroke)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
