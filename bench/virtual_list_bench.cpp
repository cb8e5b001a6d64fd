// The virtualised list over 100,000 rows of wrapped text (plain QLabel rows, 40 to 400 px high
// at the window's width), offscreen. Measured, each step timed from the scroll call until the
// list has laid out and the window has painted:
// - scrolling the whole list from top to bottom one viewport at a time (median and 99th
//   percentile), with the live row widgets and the resident memory at the start, the middle and
//   the end;
// - prepending 50 rows while scrolled to the middle (the first visible row must not move);
// - jumping 50,000 rows away and back.
#include "app/framework/widgets/virtual_list.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kRows = 100000;
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 800;

// Built once and shared by all rows. The space that ends the first literal keeps "key" and "so"
// apart where the two are joined, which makes 29 words.
const QStringList& wordPool() {
    static const QStringList words = QStringLiteral(
        "the list keeps only rows near the viewport alive while measured heights stay cached per key "
        "so scrolling through long conversations costs the same at any depth of history")
        .split(u' ');
    return words;
}

// Spreads neighbouring ids over the 32-bit range so that row heights vary without a random
// generator, and a row gets the same text each time it is bound. The unsigned arithmetic wraps by
// definition, which also makes the negative ids of prepended rows valid input.
quint32 mixRowId(qint64 id) {
    quint32 x = quint32(id) * 2654435761u;
    x ^= x >> 15;
    return x * 2246822519u;
}

/// From one line to about 20 lines at the window's width: rows 41 to 400 px high.
QString wrappedTextFor(qint64 id) {
    // The remainder is 0 to 227, so a row has 3 to 230 words. Id 0 mixes to 0 and gets three
    // words, at pool positions 0, 2 and 4: "the keeps rows".
    const quint32 mix = mixRowId(id);
    const int words = 3 + int(mix % 228);
    const QStringList& pool = wordPool();
    QString text;
    text.reserve(words * 8);
    for (int w = 0; w < words; ++w) {
        if (w > 0) text += u' ';
        // With 29 words in the pool, a step of 31 moves on by 2 each time and visits the whole
        // pool before repeating. Dividing the mix by 7 varies the starting word between rows.
        text += pool[(mix / 7 + quint32(w) * 31) % quint32(pool.size())];
    }
    return text;
}

// Key and text both follow from the id, not the index, so a row keeps its identity and height when
// rows are inserted before it.
class WrappedTextModel final : public VirtualListModel {
public:
    WrappedTextModel() {
        ids.reserve(kRows);
        for (int i = 0; i < kRows; ++i) ids.append(i);
    }
    // Changed directly by the prepend benchmark, which then has to report the change to the list
    // through rowsInserted.
    QList<qint64> ids;

    int count() const override { return int(ids.size()); }
    QString key(int index) const override { return QString::number(ids[index]); }
    // The index is ignored: a new label carries no row content until bindRow sets its text.
    QWidget* createRow(int, QWidget* parent) override {
        auto* label = new QLabel(parent);
        label->setWordWrap(true);
        // Stops QLabel from examining each text for rich text markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setContentsMargins(12, 12, 12, 12);
        return label;
    }
    void bindRow(QWidget* row, int index) override {
        // The cast holds because createRow makes nothing but QLabels.
        static_cast<QLabel*>(row)->setText(wrappedTextFor(ids[index]));
    }
};

// The model is declared before the window, so it is destroyed after the window and the list the
// window owns, which keeps a pointer to it. Once constructed, the list has been laid out and
// painted at the top.
struct ListWindow {
    ListWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        list = new VirtualList(&window);
        layout->addWidget(list);
        list->setModel(&model);
        window.resize(kWindowWidth, kWindowHeight);
        window.show();
        list->jumpTo(0);
        settle();
    }

    /// Runs the frames the list asked for, then paints the window as a screen update would.
    void settle() {
        // Only a laidOut signal sent after this point counts, and the wait has no time limit. Call
        // this only after a change that leaves the list with a layout still to do from the event
        // loop.
        bool laidOut = false;
        const QMetaObject::Connection connection =
            QObject::connect(list, &VirtualList::laidOut, [&laidOut] { laidOut = true; });
        while (!laidOut) QCoreApplication::processEvents();
        // The lambda refers to a local variable, so it must not stay connected after the return.
        QObject::disconnect(connection);
        QCoreApplication::processEvents();
        // repaint() paints at once instead of queuing an update, so the painting falls inside the
        // time that timed() measures.
        window.repaint();
    }

    /// Seconds from `change` to the painted window.
    template <typename Change>
    double timed(Change&& change) {
        QElapsedTimer timer;
        timer.start();
        change();
        settle();
        return double(timer.nsecsElapsed()) / 1e9;
    }

    // Counts the labels directly under the viewport, whether visible or hidden.
    int liveRows() const { return int(list->viewport()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).size()); }

    /// The first row the viewport shows, and where.
    VirtualList::BuiltRow firstVisible() const {
        // Built rows can begin above the viewport. QRect's bottom is top + height - 1, so a 41 px
        // row at -41 ends at -1 and is skipped, while at -40 it ends at 0 and still shows one
        // pixel.
        for (const VirtualList::BuiltRow& row : list->builtRows()) {
            if (row.geometry.bottom() >= 0) return row;
        }
        return {};
    }

    WrappedTextModel model;
    QWidget window;
    VirtualList* list = nullptr;
};

void BM_ScrollEndToEnd(benchmark::State& state) {
    for (auto _ : state) {
        // Taken before the harness exists, so the difference from the start figure includes the
        // model, the window and the first rows.
        const double residentBefore = bench::residentMiB();
        ListWindow harness;
        VirtualList& list = *harness.list;
        std::vector<double> steps;
        int liveStart = harness.liveRows();
        double residentStart = bench::residentMiB();
        int liveMiddle = 0;
        double residentMiddle = 0;
        int minHeight = INT_MAX;
        int maxHeight = 0;
        double total = 0;
        // Offset and extent are read again on every pass, because the extent can shift as measured
        // heights replace estimated ones.
        while (list.offset() < list.maxExtent()) {
            const double seconds = harness.timed([&list] { list.jumpTo(list.offset() + list.viewportHeight()); });
            steps.push_back(seconds * 1e6);
            total += seconds;
            for (const VirtualList::BuiltRow& row : list.builtRows()) {
                minHeight = std::min(minHeight, row.geometry.height());
                maxHeight = std::max(maxHeight, row.geometry.height());
            }
            // Samples once, at the first step whose first built row has index 50,000 or more; a
            // liveMiddle of 0 means not sampled yet.
            if (liveMiddle == 0 && list.builtRows().first().index >= kRows / 2) {
                liveMiddle = harness.liveRows();
                residentMiddle = bench::residentMiB();
            }
        }
        // Only the scroll steps are reported, leaving out construction, the row height scan and
        // the memory readings.
        state.SetIterationTime(total);
        state.counters["steps"] = double(steps.size());
        state.counters["median_us"] = bench::percentile(steps, 0.5);
        state.counters["p99_us"] = bench::percentile(steps, 0.99);
        state.counters["live_rows_start"] = liveStart;
        state.counters["live_rows_middle"] = liveMiddle;
        state.counters["live_rows_end"] = harness.liveRows();
        state.counters["rss_before_list_MiB"] = residentBefore;
        state.counters["rss_start_MiB"] = residentStart;
        state.counters["rss_middle_MiB"] = residentMiddle;
        state.counters["rss_end_MiB"] = bench::residentMiB();
        state.counters["row_min_px"] = minHeight;
        state.counters["row_max_px"] = maxHeight;
    }
}
// One iteration is a full pass over the list; the median and 99th percentile come from its many
// steps.
BENCHMARK(BM_ScrollEndToEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PrependWhileScrolled(benchmark::State& state) {
    ListWindow harness;
    VirtualList& list = *harness.list;
    list.jumpTo((list.minExtent() + list.maxExtent()) / 2);
    harness.settle();
    // New ids count down from -1, so they never collide with the original 0 to 99,999 and keys
    // stay unique.
    qint64 nextId = -1;
    std::vector<double> times;
    for (auto _ : state) {
        const VirtualList::BuiltRow before = harness.firstVisible();
        QList<qint64> prepended;
        // Prepending falling ids keeps the list ascending: the first round adds -50 to -1, the
        // second -100 to -51.
        for (int i = 0; i < 50; ++i) prepended.prepend(nextId--);
        // The model must already hold the new rows when the list hears of them. Doing it here also
        // keeps the copying of 100,000 ids out of the measured time.
        harness.model.ids = prepended + harness.model.ids;
        const double seconds = harness.timed([&list] { list.rowsInserted(0, 50); });
        const VirtualList::BuiltRow after = harness.firstVisible();
        // Compares the key because the index of the same row has grown by 50.
        if (after.key != before.key || after.geometry != before.geometry) {
            state.SkipWithError("the first visible row moved");
            break;
        }
        times.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
    }
    state.counters["median_us"] = bench::percentile(times, 0.5);
    state.counters["p99_us"] = bench::percentile(times, 0.99);
    // After all 200 iterations this is 100,000 + 200 × 50 = 110,000.
    state.counters["rows"] = double(harness.model.count());
}
BENCHMARK(BM_PrependWhileScrolled)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_JumpFiftyThousandRows(benchmark::State& state) {
    ListWindow harness;
    VirtualList& list = *harness.list;
    // Measure a first stretch so the estimated row height is the list's own.
    for (int i = 0; i < 50; ++i) {
        list.jumpTo(list.offset() + list.viewportHeight());
        harness.settle();
    }
    std::vector<double> times;
    qreal direction = 1;
    for (auto _ : state) {
        const int from = harness.firstVisible().index;
        // The scroll range is one viewport shorter than the content, so the viewport height is
        // added back before averaging. A range of 19,999,200 px plus 800 px over 100,000 rows
        // gives 200 px a row, and thus a jump of 10,000,000 px.
        const qreal rowHeight = (list.maxExtent() - list.minExtent() + list.viewportHeight()) / harness.model.count();
        const double seconds = harness.timed([&] { list.jumpTo(list.offset() + direction * 50000 * rowHeight); });
        const int rowsAway = std::abs(harness.firstVisible().index - from);
        // The distance is converted through an average height, so landing within 10% of 50,000
        // rows is accepted.
        if (rowsAway < 45000 || rowsAway > 55000) {
            state.SkipWithError("the jump did not land about 50,000 rows away");
            break;
        }
        times.push_back(seconds * 1e6);
        state.SetIterationTime(seconds);
        // Alternating keeps the position within the list: a second jump the same way would run
        // into its end.
        direction = -direction;
    }
    state.counters["median_us"] = bench::percentile(times, 0.5);
    state.counters["p99_us"] = bench::percentile(times, 0.99);
    state.counters["live_rows"] = harness.liveRows();
}
BENCHMARK(BM_JumpFiftyThousandRows)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
