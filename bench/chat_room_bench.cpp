// The chat room's transcript over a chat of 100,000 stored messages of mixed kinds (one-line and
// multi-line text, Markdown with a code block, the user's own messages, group events) in the
// per-user database, in a 900 × 700 window, offscreen. Measured:
// - opening the room at the bottom: from creating the transcript over the seeded timeline until
//   its first layout has painted;
// - scrolling up through 20 older pages, 300 px a step, each step timed from the scroll until the
//   list has laid out and the window has painted (median and 99th percentile); the older pages
//   load as the view nears the top, so those steps include adding a page;
// - the live row widgets and the resident memory at opening and after the scroll, against the
//   loaded count;
// - jumping to a message six pages back from the bottom (loads the pages, searches and parks);
// - 1,000 messages arriving at 50 a second while an older part is read: the frame time of each
//   arrival and how far the rows on screen moved (they should not).
// A second benchmark scrolls through 5,000 loaded rows (100 pages, one of them holding a long
// Markdown message) from the bottom to the top in 300 px wheel steps: each step from the wheel
// event until laid out and painted, and the longest stall of the UI thread meanwhile.
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/framework/time/time_providers.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/network/ws/envelope.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/main/app_overrides.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_room.h"
#include "bench/bench_stats.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QSet>
#include <ctime>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <climits>

namespace {

using namespace ostrel;

constexpr int kRoomMessages = 100000;
constexpr int kRoomPages = 20;
constexpr int kRoomLive = 1000;
constexpr int kRoomLivePerSecond = 50;
const QString kRoomChat = QStringLiteral("cnv_room");
const QString kRoomMe = QStringLiteral("usr_me");
const QString kRoomPeer = QStringLiteral("usr_peer");
constexpr qint64 kRoomStart = 1767225600000;

QString roomMessageId(int i) { return QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0')); }
qint64 roomEmittedAt(int i) { return kRoomStart + qint64(i) * 1000; }

/// One stored row of kind i % 10.
SqlParams roomRow(int i) {
    QString sender = kRoomPeer;
    QVariant metadata;
    QString body;
    switch (i % 10) {
    case 6:
        body = QStringLiteral(R"([{"kind":"text","text":"First line of %1\nsecond line, a little longer than the first\nthird"}])").arg(i);
        break;
    case 7:
        body = QStringLiteral(R"([{"kind":"text","text":"**Plan %1**\n\n- one\n- two\n\n```cpp\nint x = %1;\nreturn x;\n```"}])").arg(i);
        break;
    case 8:
        sender = kRoomMe;
        body = QStringLiteral(R"([{"kind":"text","text":"My reply number %1, sent from this device"}])").arg(i);
        break;
    case 9:
        if (i % 50 == 9) {
            metadata = QStringLiteral(R"({"kind":"member_joined","operator_name":"Ann","member_names":["Bo"]})");
            body = QStringLiteral("[]");
            break;
        }
        [[fallthrough]];
    default:
        body = QStringLiteral(R"([{"kind":"text","text":"Message %1 of a long conversation"}])").arg(i);
    }
    return {roomMessageId(i), kRoomChat, sender, QVariant(), roomEmittedAt(i), QStringLiteral("normal"), body,
            QVariant(), QVariant(), sender == kRoomMe ? QVariant(QStringLiteral("cm-%1").arg(i)) : QVariant(), metadata, 0};
}

const QString& roomFixtureDir() {
    static const bench::DatabaseFixture fixture([](const std::shared_ptr<AppDatabase>& db) {
        auto fill = db->transaction([](Tx& tx) {
            QList<SqlParams> rows;
            rows.reserve(kRoomMessages);
            for (int i = 0; i < kRoomMessages; ++i) rows.push_back(roomRow(i));
            bench::insertMessages(tx, rows);
        });
        runTask(std::move(fill), std::chrono::minutes(5));
    });
    static const QString path = fixture.path();
    return path;
}

/// Waits until the list has laid out, then paints the window; the milliseconds until laid out.
double roomSettle(VirtualList* list, QWidget& window) {
    bool laidOut = false;
    const QMetaObject::Connection connection = QObject::connect(list, &VirtualList::laidOut, [&laidOut] { laidOut = true; });
    QElapsedTimer bound;
    bound.start();
    while (!laidOut && bound.elapsed() < 1000) QCoreApplication::processEvents();
    const double laidOutMs = double(bound.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    window.repaint();
    return laidOutMs;
}

/// Turns the event loop until `done` holds or `bound` passed.
bool roomWait(const std::function<bool()>& done, int boundMs = 30000) {
    QElapsedTimer bound;
    bound.start();
    while (!done() && bound.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

/// A row on screen and its top.
std::pair<QString, int> roomVisibleRow(VirtualList& list) {
    for (const VirtualList::BuiltRow& row : list.builtRows())
        if (row.geometry.top() >= 0 && row.geometry.bottom() < list.viewportHeight()) return {row.key, row.geometry.top()};
    return {};
}

int roomTopOf(VirtualList& list, const QString& key) {
    for (const VirtualList::BuiltRow& row : list.builtRows())
        if (row.key == key) return row.geometry.top();
    return INT_MIN;
}

Envelope roomLiveFrame(int i) {
    const QString id = QStringLiteral("live-%1").arg(i);
    Envelope envelope;
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = QStringLiteral("trace-") + id;
    envelope.emittedAt = roomEmittedAt(kRoomMessages + i);
    envelope.chatId = kRoomChat;
    envelope.chatType = QStringLiteral("direct");
    envelope.to = ChatRef{kRoomChat, QStringLiteral("direct")};
    envelope.sender = Sender::fromJson(Json{{"id", kRoomPeer}, {"type", "user"}});
    envelope.payload = JsonValue(Json{
        {"message_id", id},
        {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", QStringLiteral("Live %1").arg(i)}}})}}}}}});
    return envelope;
}

void BM_ChatRoomTranscript(benchmark::State& state) {
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> db = bench::databaseIn(roomFixtureDir());
        const std::unique_ptr<ProviderContainer> room = bench::offlineRoom(db, kRoomMe, kRoomChat);
        ProviderContainer& container = *room;
        MessageNotifier& timeline = container.read(messageProvider(kRoomChat));

        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(900, 700);
        window.show();

        // Opening at the bottom.
        QElapsedTimer opening;
        opening.start();
        ChatTranscriptOptions options;
        options.sessionId = kRoomChat;
        options.peerId = kRoomPeer;
        auto* transcript = new ChatTranscript(container, options);
        layout->addWidget(transcript);
        VirtualList* list = transcript->list();
        roomSettle(list, window);
        roomSettle(list, window);
        const double openMs = double(opening.nsecsElapsed()) / 1e6;
        const bool atBottom = list->offset() >= list->maxExtent() - 1;
        const double openRows = double(list->builtRows().size());
        const double openResident = bench::residentMiB();

        // Scrolling up through 20 older pages.
        const qsizetype firstPage = timeline.state().items.size();
        std::vector<double> steps;
        double total = 0;
        while (timeline.state().items.size() < firstPage * (kRoomPages + 1) && steps.size() < 20000) {
            QElapsedTimer step;
            step.start();
            list->jumpTo(list->offset() - 300);
            roomSettle(list, window);
            const double ms = double(step.nsecsElapsed()) / 1e6;
            steps.push_back(ms);
            total += ms / 1e3;
            if (transcript->isLoadingOlder()) roomWait([&] { return !transcript->isLoadingOlder(); });
        }
        const qsizetype loaded = timeline.state().items.size();
        const double liveRows = double(list->builtRows().size());
        const double resident = bench::residentMiB();

        // Jumping six pages back from the bottom.
        transcript->jumpToBottomFromPill();
        roomWait([&] { return transcript->isFollowing() && list->offset() >= list->maxExtent() - 1; }, 3000);
        roomSettle(list, window);
        const qsizetype target = loaded - firstPage * 6 - 10;
        const QString targetId = timeline.state().items[target].id;
        QElapsedTimer jumping;
        jumping.start();
        auto jump = transcript->scrollToOriginal(targetId);
        runTask(std::move(jump), std::chrono::minutes(1));
        roomSettle(list, window);
        const double jumpMs = double(jumping.nsecsElapsed()) / 1e6;
        const bool landed = transcript->rowWidget(targetId) != nullptr;

        // 1,000 live messages at 50 a second while reading older ones.
        list->jumpTo(list->offset() - 2000);
        roomSettle(list, window);
        roomWait([&] { return !transcript->isLoadingOlder(); });
        roomSettle(list, window);
        const auto [key, top] = roomVisibleRow(*list);
        std::vector<double> liveSteps;
        int maxShift = 0;
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < kRoomLive; ++i) {
            while (pace.elapsed() < i * 1000 / kRoomLivePerSecond) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            QElapsedTimer step;
            step.start();
            auto receiving = timeline.onReceive(roomLiveFrame(i));
            runTask(std::move(receiving));
            roomSettle(list, window);
            liveSteps.push_back(double(step.nsecsElapsed()) / 1e6);
            maxShift = std::max(maxShift, std::abs(roomTopOf(*list, key) - top));
        }
        state.SetIterationTime(total);
        state.counters["open_ms"] = openMs;
        state.counters["opened_at_bottom"] = atBottom ? 1 : 0;
        state.counters["scroll_steps"] = double(steps.size());
        state.counters["scroll_median_ms"] = bench::percentile(steps, 0.5);
        state.counters["scroll_p99_ms"] = bench::percentile(steps, 0.99);
        state.counters["loaded_messages"] = double(loaded);
        state.counters["live_rows"] = liveRows;
        state.counters["resident_mib"] = resident;
        state.counters["open_live_rows"] = openRows;
        state.counters["open_resident_mib"] = openResident;
        state.counters["jump_ms"] = jumpMs;
        state.counters["jump_landed"] = landed ? 1 : 0;
        state.counters["live_median_ms"] = bench::percentile(liveSteps, 0.5);
        state.counters["live_p99_ms"] = bench::percentile(liveSteps, 0.99);
        state.counters["live_max_shift_px"] = double(maxShift);
        state.counters["new_count"] = double(transcript->newMessageCount());
        window.close();
        delete transcript;
        container.dispose();
        runTask(db->close());
    }
}
BENCHMARK(BM_ChatRoomTranscript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kWheelRows = 5000;
constexpr int kWheelStepPx = 300;
// 2,500 rows above the bottom: in the middle of the scrolled stretch.
constexpr int kWheelLongAt = kRoomMessages - 2500;

/// About 79 KiB of Markdown: a listing of 1,500 lines and a table of 200 rows, as an agent's long
/// answer brings.
QString wheelLongMarkdown() {
    QString text = QStringLiteral("Here is the whole generated table and the code that makes it:\n\n```cpp\n");
    for (int i = 0; i < 1500; ++i) {
        if (i % 25 == 0) text += QStringLiteral("// Section %1: values computed for the report\n").arg(i / 25);
        else text += QStringLiteral("    auto v%1 = compute(%1, \"r%1\"); // %2\n").arg(i).arg(i * 7 % 97);
    }
    text += QStringLiteral("```\n\n| # | Name | Owner | Amount | Status |\n|---:|:---|:---|---:|:---|\n");
    for (int i = 0; i < 200; ++i) {
        text += QStringLiteral("| %1 | Item number %1 | team-%2@example.com | %3.%4 | %5 |\n")
                    .arg(i)
                    .arg(i % 13)
                    .arg(i * 37 % 1000)
                    .arg(i % 100, 2, 10, QLatin1Char('0'))
                    .arg(i % 3 ? QStringLiteral("shipped") : QStringLiteral("**waiting** for review"));
    }
    return text;
}

const QString& wheelFixtureDir() {
    static const bench::DatabaseFixture fixture([](const std::shared_ptr<AppDatabase>& db) {
        auto fill = db->transaction([](Tx& tx) {
            QList<SqlParams> rows;
            rows.reserve(kRoomMessages);
            for (int i = 0; i < kRoomMessages; ++i) {
                SqlParams row = roomRow(i);
                if (i == kWheelLongAt)
                    row[6] = QString::fromStdString(Json::array({{{"kind", "text"}, {"text", wheelLongMarkdown()}}}).dump());
                rows.push_back(std::move(row));
            }
            bench::insertMessages(tx, rows);
        });
        runTask(std::move(fill), std::chrono::minutes(5));
    });
    static const QString path = fixture.path();
    return path;
}

/// The CPU time of the calling thread: what a step cost the UI thread, whatever else the machine
/// runs meanwhile.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double monotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// The longest gap between two beats of a 1 ms timer on the UI thread, less the beat.
class WheelStallWatch {
public:
    WheelStallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_clock.start();
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    double longestMs() {
        beat();
        return double(m_longest) / 1e6;
    }
    /// When the longest stall began, on the monotonic clock perf's `-k mono` samples carry.
    double longestBeganAt() const { return m_longestAt; }

private:
    void beat() {
        const qint64 now = m_clock.nsecsElapsed();
        if (now - m_last - 1000000 > m_longest) {
            m_longest = now - m_last - 1000000;
            m_longestAt = monotonicSeconds() - double(now - m_last) / 1e9;
        }
        m_last = now;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_longestAt = 0;
};

void BM_TranscriptWheelScroll(benchmark::State& state) {
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> db = bench::databaseIn(wheelFixtureDir());
        const std::unique_ptr<ProviderContainer> room = bench::offlineRoom(db, kRoomMe, kRoomChat);
        ProviderContainer& container = *room;
        MessageNotifier& timeline = container.read(messageProvider(kRoomChat));
        while (timeline.state().items.size() < kWheelRows) {
            const qsizetype before = timeline.state().items.size();
            runTask(timeline.loadOlder(), std::chrono::minutes(1));
            if (timeline.state().items.size() == before) break;
        }
        const qsizetype loaded = timeline.state().items.size();

        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        window.resize(900, 700);
        window.show();
        ChatTranscriptOptions options;
        options.sessionId = kRoomChat;
        options.peerId = kRoomPeer;
        auto* transcript = new ChatTranscript(container, options);
        layout->addWidget(transcript);
        VirtualList* list = transcript->list();
        roomSettle(list, window);
        roomSettle(list, window);
        roomWait([] { return false; }, 300);

        // OSTREL_BENCH_STEP_NOTES=<ms> notes each step slower than that: when it began on the
        // monotonic clock (`perf record -k mono` then `perf script --time` cuts out the step),
        // when the list had laid out, and the rows it built.
        const double noteOver = qEnvironmentVariable("OSTREL_BENCH_STEP_NOTES").toDouble();
        std::optional<bench::ProfiledStretch> profiled(std::in_place);
        WheelStallWatch stalls;
        std::vector<double> steps;
        std::vector<double> stepsCpu;
        QWidget* target = list->viewport();
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        while (steps.size() < 100000 && timeline.state().items.size() == loaded && list->offset() > list->minExtent()) {
            QSet<QString> before;
            if (noteOver > 0)
                for (const VirtualList::BuiltRow& row : list->builtRows()) before.insert(row.key);
            const double began = noteOver > 0 ? monotonicSeconds() : 0;
            const double cpuBefore = threadCpuMs();
            QElapsedTimer step;
            step.start();
            QWheelEvent wheel(at, target->mapToGlobal(at), QPoint(0, kWheelStepPx), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(target, &wheel);
            const double layoutMs = roomSettle(list, window);
            const double ms = double(step.nsecsElapsed()) / 1e6;
            steps.push_back(ms);
            stepsCpu.push_back(threadCpuMs() - cpuBefore);
            if (noteOver > 0 && ms > noteOver) {
                QStringList built;
                for (const VirtualList::BuiltRow& row : list->builtRows())
                    if (!before.contains(row.key)) built << QStringLiteral("%1(%2px)").arg(row.key).arg(row.geometry.height());
                qInfo("step %zu at %.6f: %.1f ms (%.1f ms on the CPU; laid out after %.1f ms), new rows %s", steps.size(),
                      began, ms, stepsCpu.back(), layoutMs, qPrintable(built.join(QLatin1Char(' '))));
            }
            // A frame's gap, as a user's wheel leaves between steps.
            roomWait([] { return false; }, 16);
        }
        const double longestStall = stalls.longestMs();
        profiled.reset();
        if (noteOver > 0) qInfo("longest stall %.1f ms at %.6f", longestStall, stalls.longestBeganAt());

        double total = 0;
        for (double ms : steps) total += ms;
        state.SetIterationTime(total / 1e3);
        state.counters["rows"] = double(loaded);
        state.counters["steps"] = double(steps.size());
        state.counters["step_median_ms"] = bench::percentile(steps, 0.5);
        state.counters["step_p99_ms"] = bench::percentile(steps, 0.99);
        state.counters["step_max_ms"] = bench::percentile(steps, 1.0);
        // The same on the UI thread's CPU clock: on a busy machine the wall clock also counts the
        // time the thread waited for a core.
        state.counters["step_cpu_median_ms"] = bench::percentile(stepsCpu, 0.5);
        state.counters["step_cpu_p99_ms"] = bench::percentile(stepsCpu, 0.99);
        state.counters["step_cpu_max_ms"] = bench::percentile(stepsCpu, 1.0);
        state.counters["longest_stall_ms"] = longestStall;
        state.counters["resident_mib"] = bench::residentMiB();
        window.close();
        delete transcript;
        container.dispose();
        runTask(db->close());
    }
}
BENCHMARK(BM_TranscriptWheelScroll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
