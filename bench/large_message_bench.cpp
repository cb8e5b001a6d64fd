// One long Markdown message in the chat room's transcript: a chat of ordinary messages whose
// newest one is 75 KB of Markdown (a fenced code block of 1,500 lines, then a table of 200 rows),
// in a 900 × 700 window, offscreen. Measured, as the longest stall of the UI thread (the longest
// gap between two beats of a 1 ms timer, so layout, painting and anything else the loop runs in
// one go count, whoever queued it):
// - opening the room: from creating the transcript until the long message is laid out and
//   painted and the loop has stayed free for a moment;
// - scrolling past it: from the bottom up until the long message has gone off the top, then back
//   down to the bottom. The message is about 35,000 px high, so most of the way is touchpad
//   scrolling of 350 px an event, one frame apart; the first and last 20 steps each way, where
//   the message comes in and goes, are mouse-wheel notches (three lines, animated over 150 ms,
//   run out before the next).
// Also the time until the long message first shows, and how many notches each way took.
//
// A second benchmark takes the longest text the service carries: a text of 1,000,000 characters
// (prose in paragraphs, then half of it one paragraph with no line break) arrives from the peer
// into the open chat of ordinary messages; then the chat is opened again, scrolled past the
// message and back, and the message's whole text is opened from its bubble. Each step's longest
// stall of the UI thread is counted as above.
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/widgets/app_icons.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/timeline_uplink.h"
#include "app/core/network/ws/envelope.h"
#include "app/features/chat/presentation/bubbles/bubble_text_body.h"
#include "app/features/chat/presentation/bubbles/long_message_text_view.h"
#include "app/features/chat/presentation/room/chat_transcript.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/main/app_overrides.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_room.h"
#include "bench/bench_stats.h"

#include <QApplication>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

using namespace ostrel;

constexpr int kLongCodeLines = 1500;
constexpr int kLongTableRows = 200;
constexpr int kOrdinaryMessages = 120;
const QString kLongChat = QStringLiteral("cnv_long");
const QString kLongMe = QStringLiteral("usr_me");
const QString kLongPeer = QStringLiteral("usr_peer");
const QString kLongId = QStringLiteral("msg-long");
constexpr qint64 kLongStart = 1767225600000;

/// The 75 KB message: a C++ listing of 1,500 lines and a table of 200 rows.
QString longMarkdown() {
    QString text = QStringLiteral("Here is the whole generated table and the code that makes it:\n\n```cpp\n");
    for (int i = 0; i < kLongCodeLines; ++i) {
        if (i % 25 == 0) {
            text += QStringLiteral("// Section %1: values computed for the report\n").arg(i / 25);
        } else {
            text += QStringLiteral("    auto v%1 = compute(%1, \"r%1\"); // %2\n").arg(i).arg(i * 7 % 97);
        }
    }
    text += QStringLiteral("```\n\n| # | Name | Owner | Amount | Status |\n|---:|:---|:---|---:|:---|\n");
    for (int i = 0; i < kLongTableRows; ++i) {
        text += QStringLiteral("| %1 | Item number %1 | team-%2@example.com | %3.%4 | %5 |\n")
                    .arg(i)
                    .arg(i % 13)
                    .arg(i * 37 % 1000)
                    .arg(i % 100, 2, 10, QLatin1Char('0'))
                    .arg(i % 3 ? QStringLiteral("shipped") : QStringLiteral("**waiting** for review"));
    }
    return text;
}

QString fragmentsJson(const QString& text) {
    return QString::fromStdString(Json::array({{{"kind", "text"}, {"text", text}}}).dump());
}

/// A chat of ordinary messages, with the long Markdown message as its newest when `withLong`.
const QString& longFixtureDir(bool withLong = true) {
    const auto fillWith = [](bool addLong) {
        return [addLong](const std::shared_ptr<AppDatabase>& db) {
            auto fill = db->transaction([addLong](Tx& tx) {
                QList<SqlParams> rows;
                for (int i = 0; i < kOrdinaryMessages; ++i) {
                    const QString sender = i % 3 == 2 ? kLongMe : kLongPeer;
                    const QString text = i % 5 == 4 ? QStringLiteral("**Note %1**\n\n- one\n- two").arg(i)
                                                    : QStringLiteral("Message %1 of an ordinary conversation").arg(i);
                    rows.push_back({QStringLiteral("msg-%1").arg(i, 4, 10, QLatin1Char('0')), kLongChat, sender, QVariant(),
                                    kLongStart + qint64(i) * 1000, QStringLiteral("normal"), fragmentsJson(text), QVariant(),
                                    QVariant(), sender == kLongMe ? QVariant(QStringLiteral("cm-%1").arg(i)) : QVariant(),
                                    QVariant(), 0});
                }
                if (addLong)
                    rows.push_back({kLongId, kLongChat, kLongPeer, QVariant(), kLongStart + qint64(kOrdinaryMessages) * 1000,
                                    QStringLiteral("normal"), fragmentsJson(longMarkdown()), QVariant(), QVariant(), QVariant(),
                                    QVariant(), 0});
                bench::insertMessages(tx, rows);
            });
            runTask(std::move(fill), std::chrono::minutes(1));
        };
    };
    if (withLong) {
        static const bench::DatabaseFixture fixture(fillWith(true));
        static const QString path = fixture.path();
        return path;
    }
    static const bench::DatabaseFixture fixture(fillWith(false));
    static const QString path = fixture.path();
    return path;
}

/// The longest gap between two beats of a 1 ms timer on the UI thread since the last reset,
/// less the beat itself: how long the loop could not answer anything. Beside it, the most CPU
/// time the UI thread spent within one gap: on a machine loaded by other work a gap also holds
/// the time the thread waited for a core, which the busy figure leaves out.
class StallWatch {
public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_clock.start();
        m_reference = clockNs(CLOCK_MONOTONIC) - m_clock.nsecsElapsed();
        m_lastCpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
        m_timer.start();
    }
    void reset() {
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
        m_longest = 0;
        m_longestBusy = 0;
    }
    /// Counts the stretch since the last beat, so work just finished is not missed.
    double longestMs() {
        beat();
        return double(m_longest) / 1e6;
    }
    /// The most CPU time of the UI thread within one gap since the last reset.
    double longestBusyMs() {
        beat();
        return double(m_longestBusy) / 1e6;
    }

private:
    static qint64 clockNs(clockid_t clock) {
        timespec time{};
        clock_gettime(clock, &time);
        return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
    }
    void beat() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = clockNs(CLOCK_THREAD_CPUTIME_ID);
        const bool noted = qEnvironmentVariableIsSet("OSTREL_BENCH_STALL_AT");
        if (now - m_last - 1000000 > m_longest) {
            m_longest = now - m_last - 1000000;
            // The stretch in CLOCK_MONOTONIC seconds too, the clock `perf record -k mono` stamps
            // its samples with, to pick the stall's samples out of a profile.
            if (noted)
                qInfo("longest stall so far %.1f ms (busy %.1f ms) at %s (monotonic %.6f..%.6f s)", m_longest / 1e6,
                      (cpu - m_lastCpu) / 1e6, qPrintable(at), double(m_reference + m_last) / 1e9,
                      double(m_reference + now) / 1e9);
        }
        if (cpu - m_lastCpu > m_longestBusy) {
            m_longestBusy = cpu - m_lastCpu;
            if (noted)
                qInfo("longest busy so far %.1f ms (stall %.1f ms) at %s (monotonic %.6f..%.6f s)", m_longestBusy / 1e6,
                      (now - m_last) / 1e6, qPrintable(at), double(m_reference + m_last) / 1e9,
                      double(m_reference + now) / 1e9);
        }
        m_last = now;
        m_lastCpu = cpu;
    }

public:
    /// Where the benchmark is, named in the note of a new longest stall (OSTREL_BENCH_STALL_AT).
    QString at;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestBusy = 0;
    /// CLOCK_MONOTONIC's nanoseconds when m_clock started.
    qint64 m_reference = 0;
};

/// Turns the event loop for `ms` milliseconds of wall time.
void runLoopFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/// Turns the event loop until `done` holds or `boundMs` passed.
bool runLoopUntil(const std::function<bool()>& done, int boundMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

/// The row of message `id` as the list built it; an empty rectangle when it is not built.
QRect longRowGeometry(VirtualList& list, const QString& id = kLongId) {
    for (const VirtualList::BuiltRow& row : list.builtRows())
        if (row.key == ChatTranscript::listKeyOf(id)) return row.geometry;
    return {};
}

/// Whether the row of message `id` is laid out and at least partly on screen.
bool rowShown(VirtualList& list, const QString& id) {
    const QRect row = longRowGeometry(list, id);
    return row.height() > 0 && row.intersects(list.viewport()->rect());
}

/// One wheel event over the middle of the list: `notches` notches of a mouse wheel (animated,
/// run out before this returns), or, with `pixels`, a touchpad's smoothed pixels.
void wheelStep(VirtualList& list, int notches, int pixels = 0) {
    QWidget* target = list.viewport();
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(0, pixels), QPoint(0, pixels ? pixels : 120 * notches),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
    runLoopUntil([&] { return list.scrollAnimation()->state() == QAbstractAnimation::Stopped; }, 60000);
    runLoopFor(16);
}

/// Shows `window` at 900 × 700 with a column for the transcript, as the app stands before a chat
/// opens: its rail and chat list have drawn icons, so the icon font's one-time load does not
/// belong to the opening.
QVBoxLayout* showRoomWindow(QWidget& window) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(900, 700);
    window.show();
    (void)AppIcons::pixmap(AppIcons::entries().first().codePoint, 16, QColor(0, 0, 0));
    runLoopFor(100);
    return layout;
}

struct ScrollPast {
    int notchesUp = 0;
    int notchesDown = 0;
    bool passed = false;
};

/// Scrolls up from the bottom until message `id` has left the top, then back down to the bottom:
/// wheel notches where the message comes in and goes, touchpad steps of 350 px in between.
ScrollPast scrollPastAndBack(VirtualList& list, StallWatch& watch, const QString& id) {
    const auto step = [&list](int direction, int stepsSoFar, bool nearEnd) {
        if (stepsSoFar < 20 || nearEnd) wheelStep(list, direction);
        else wheelStep(list, 0, 350 * direction);
    };
    ScrollPast scrolled;
    while (scrolled.notchesUp < 2000) {
        const QRect row = longRowGeometry(list, id);
        if (row.isValid() && row.bottom() < 0) break;
        if (list.offset() <= list.minExtent()) break;
        watch.at = QStringLiteral("up %1 row %2..%3").arg(scrolled.notchesUp).arg(row.top()).arg(row.bottom());
        step(+1, scrolled.notchesUp, row.isValid() && row.bottom() < 1200);
        ++scrolled.notchesUp;
    }
    scrolled.passed = longRowGeometry(list, id).bottom() < 0;
    for (int i = 0; i < 20; ++i) wheelStep(list, 1);
    while (list.offset() < list.maxExtent() - 1 && scrolled.notchesDown < 4000) {
        const QRect row = longRowGeometry(list, id);
        watch.at = QStringLiteral("down %1 row %2..%3").arg(scrolled.notchesDown).arg(row.top()).arg(row.bottom());
        step(-1, scrolled.notchesDown, row.isValid() && row.top() > -1200 && row.top() < list.viewportHeight());
        ++scrolled.notchesDown;
    }
    return scrolled;
}

void BM_LongMarkdownMessage(benchmark::State& state) {
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> db = bench::databaseIn(longFixtureDir());
        const std::unique_ptr<ProviderContainer> room = bench::offlineRoom(db, kLongMe, kLongChat);
        ProviderContainer& container = *room;

        QWidget window;
        QVBoxLayout* layout = showRoomWindow(window);

        // Opening the room. The first opening in a fresh process also pays what a running app
        // has paid long before (the fonts' first shaping at each size and weight, Qt's caches),
        // so the figure that counts is the chat opened again, as the user reopened it; the first
        // is reported beside it.
        // A profiler follows the second opening, or with OSTREL_BENCH_PROFILE=scroll the scrolling.
        const bool profileScroll = qEnvironmentVariable("OSTREL_BENCH_PROFILE") == QLatin1String("scroll");
        std::optional<bench::ProfiledStretch> profiled;
        StallWatch watch;
        ChatTranscript* transcript = nullptr;
        const auto openRoom = [&](bool profile) {
            if (profile) profiled.emplace();
            watch.reset();
            QElapsedTimer opening;
            opening.start();
            ChatTranscriptOptions options;
            options.sessionId = kLongChat;
            options.peerId = kLongPeer;
            transcript = new ChatTranscript(container, options);
            layout->addWidget(transcript);
            VirtualList& opened = *transcript->list();
            const bool shown = runLoopUntil(
                [&] {
                    const QRect row = longRowGeometry(opened);
                    return row.height() > 0 && row.intersects(opened.viewport()->rect());
                },
                120000);
            const double shownMs = double(opening.nsecsElapsed()) / 1e6;
            runLoopFor(500);
            profiled.reset();
            return std::tuple(shown, shownMs, watch.longestMs());
        };
        const auto [firstShown, firstShownMs, firstOpenStall] = openRoom(false);
        const double firstOpenBusy = watch.longestBusyMs();
        delete transcript;
        runLoopFor(200);
        const auto [shown, shownMs, openStall] = openRoom(!profileScroll);
        VirtualList& list = *transcript->list();
        const double longHeight = longRowGeometry(list).height();

        // Scrolling up past the long message and back down.
        if (profileScroll) profiled.emplace();
        watch.reset();
        const ScrollPast scrolled = scrollPastAndBack(list, watch, kLongId);
        runLoopFor(200);
        const double scrollStall = watch.longestMs();
        const double scrollBusy = watch.longestBusyMs();
        profiled.reset();

        state.SetIterationTime(shownMs / 1e3);
        state.counters["message_kib"] = double(longMarkdown().toUtf8().size()) / 1024.0;
        state.counters["first_open_longest_stall_ms"] = firstOpenStall;
        state.counters["first_open_longest_busy_ms"] = firstOpenBusy;
        state.counters["open_longest_stall_ms"] = openStall;
        state.counters["open_shown_ms"] = shownMs;
        state.counters["opened_shown"] = shown && firstShown ? 1 : 0;
        state.counters["long_row_px"] = longHeight;
        state.counters["scroll_longest_stall_ms"] = scrollStall;
        state.counters["scroll_longest_busy_ms"] = scrollBusy;
        state.counters["scroll_notches_up"] = scrolled.notchesUp;
        state.counters["scroll_notches_down"] = scrolled.notchesDown;
        state.counters["scrolled_past"] = scrolled.passed ? 1 : 0;
        window.close();
        delete transcript;
        container.dispose();
        runTask(db->close());
    }
}
BENCHMARK(BM_LongMarkdownMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr qsizetype kHugeLength = 1000000;
const QString kHugeId = QStringLiteral("msg-huge");

/// 1,000,000 characters of prose: paragraphs of about 2,000 characters for the first half, then
/// the rest as one paragraph with no line break at all.
QString hugeText() {
    static const QString text = [] {
        QString out;
        out.reserve(kHugeLength + 100);
        int sentence = 0;
        while (out.size() < kHugeLength) {
            out += QStringLiteral("Sentence %1 of the long letter goes on about the weather and the road. ").arg(sentence++);
            if (out.size() < kHugeLength / 2 && sentence % 28 == 0) out += QStringLiteral("\n\n");
        }
        out.truncate(kHugeLength);
        return out;
    }();
    return text;
}

Envelope hugeFrame() {
    Envelope envelope;
    envelope.event = QStringLiteral("message.send");
    envelope.traceId = QStringLiteral("trace-huge");
    envelope.emittedAt = kLongStart + qint64(kOrdinaryMessages + 1) * 1000;
    envelope.chatId = kLongChat;
    envelope.chatType = QStringLiteral("direct");
    envelope.to = ChatRef{kLongChat, QStringLiteral("direct")};
    envelope.sender = Sender::fromJson(Json{{"id", kLongPeer}, {"type", "user"}});
    envelope.payload = JsonValue(Json{
        {"message_id", kHugeId},
        {"message", {{"body", {{"fragments", Json::array({{{"kind", "text"}, {"text", hugeText()}}})}}}}}});
    return envelope;
}

void BM_HugeTextMessage(benchmark::State& state) {
    for (auto _ : state) {
        const std::shared_ptr<AppDatabase> db = bench::databaseIn(longFixtureDir(false));
        const std::unique_ptr<ProviderContainer> room = bench::offlineRoom(db, kLongMe, kLongChat);
        ProviderContainer& container = *room;

        QWidget window;
        QVBoxLayout* layout = showRoomWindow(window);

        StallWatch watch;
        ChatTranscript* transcript = nullptr;
        const auto openRoom = [&] {
            ChatTranscriptOptions options;
            options.sessionId = kLongChat;
            options.peerId = kLongPeer;
            transcript = new ChatTranscript(container, options);
            layout->addWidget(transcript);
        };
        // The chat is open and settled before the text arrives.
        openRoom();
        runLoopFor(1000);

        // The text arrives into the open chat.
        Envelope frame = hugeFrame();
        watch.reset();
        watch.at = QStringLiteral("arrival");
        QElapsedTimer arriving;
        arriving.start();
        fireAndForget(container.read(messageProvider(kLongChat)).onReceive(std::move(frame)), QStringLiteral("bench.huge"));
        const bool arrived = runLoopUntil([&] { return rowShown(*transcript->list(), kHugeId); }, 600000);
        const double arrivedMs = double(arriving.nsecsElapsed()) / 1e6;
        runLoopFor(500);
        const double arriveStall = watch.longestMs();

        // The chat opened again.
        delete transcript;
        runLoopFor(200);
        watch.reset();
        watch.at = QStringLiteral("reopening");
        QElapsedTimer opening;
        opening.start();
        openRoom();
        const bool reopened = runLoopUntil([&] { return rowShown(*transcript->list(), kHugeId); }, 600000);
        const double openMs = double(opening.nsecsElapsed()) / 1e6;
        runLoopFor(500);
        const double openStall = watch.longestMs();
        VirtualList& list = *transcript->list();
        const double rowHeight = longRowGeometry(list, kHugeId).height();

        // Scrolling up past it and back.
        watch.reset();
        const ScrollPast scrolled = scrollPastAndBack(list, watch, kHugeId);
        runLoopFor(200);
        const double scrollStall = watch.longestMs();
        const double scrollBusy = watch.longestBusyMs();

        // The whole text, opened from the bubble and read to its end.
        runLoopUntil([&] { return rowShown(list, kHugeId); }, 60000);
        BubbleTextBody* body = nullptr;
        for (BubbleTextBody* candidate : transcript->findChildren<BubbleTextBody*>())
            if (candidate->wholeTextLink()) body = candidate;
        watch.reset();
        watch.at = QStringLiteral("whole text");
        double viewStall = -1;
        double viewBusy = -1;
        double viewEndStall = -1;
        if (body) {
            body->showWholeText();
            LongMessageTextView* view = nullptr;
            runLoopUntil([&] {
                view = window.findChild<LongMessageTextView*>();
                return view && view->isVisible() && view->complete();
            }, 60000);
            runLoopFor(500);
            viewStall = watch.longestMs();
            viewBusy = watch.longestBusyMs();
            watch.reset();
            if (view) {
                QScrollBar* bar = view->verticalScrollBar();
                for (int i = 0; i < 40 && bar->value() < bar->maximum(); ++i) {
                    bar->setValue(bar->value() + bar->maximum() / 20 + 1);
                    runLoopFor(16);
                }
                bar->setValue(bar->maximum());
                runLoopFor(200);
            }
            viewEndStall = watch.longestMs();
        }

        state.SetIterationTime(openMs / 1e3);
        state.counters["message_kchars"] = double(kHugeLength) / 1000.0;
        state.counters["arrive_shown"] = arrived ? 1 : 0;
        state.counters["arrive_shown_ms"] = arrivedMs;
        state.counters["arrive_longest_stall_ms"] = arriveStall;
        state.counters["open_shown"] = reopened ? 1 : 0;
        state.counters["open_shown_ms"] = openMs;
        state.counters["open_longest_stall_ms"] = openStall;
        state.counters["row_px"] = rowHeight;
        state.counters["scroll_longest_stall_ms"] = scrollStall;
        state.counters["scroll_longest_busy_ms"] = scrollBusy;
        state.counters["scrolled_past"] = scrolled.passed ? 1 : 0;
        state.counters["whole_text_longest_stall_ms"] = viewStall;
        state.counters["whole_text_longest_busy_ms"] = viewBusy;
        state.counters["whole_text_scroll_longest_stall_ms"] = viewEndStall;
        window.close();
        delete transcript;
        container.dispose();
        runTask(db->close());
    }
}
BENCHMARK(BM_HugeTextMessage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
