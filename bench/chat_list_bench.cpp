// The chat list of a heavy user: 10,000 conversations in the per-user database (cached rows and
// three stored messages each, a third of them unread). Measured: a start (the first screen of
// cached rows shown, then the whole cached list, then the service's first page seeded from the
// database, merged, ordered and cached again), one incoming message from someone else (the
// database's unread count, the move to the top) or from the user, and one re-ordering of the
// 10,000 rows with pins. And the chat list column over the same list, offscreen: the first full
// paint, scrolling end to end, and one incoming message reaching the top row on screen.
#include "app/core/db/app_database.h"
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/features/chat/logic/pending_asks.h"
#include "app/features/chat/presentation/chat_list_page.h"
#include "app/features/chat/presentation/chat_list_tile.h"
#include "app/framework/time/time_providers.h"
#include "app/framework/widgets/virtual_list.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

using namespace ostrel;

constexpr int kChats = 10000;
constexpr int kMessagesPerChat = 3;
constexpr qint64 kBase = 1767225600000;
const QString kMe = QStringLiteral("usr_me");

QString chatId(int i) { return QStringLiteral("cnv_%1").arg(i, 5, 10, QLatin1Char('0')); }
QString peerId(int i) { return QStringLiteral("usr_%1").arg(i, 5, 10, QLatin1Char('0')); }
qint64 lastAt(int chat) { return kBase + qint64(chat) * 1000; }

Chat rowFor(int i) {
    Chat chat;
    chat.id = chatId(i);
    chat.title = QStringLiteral("Conversation %1").arg(i);
    chat.peer = ChatPeer{peerId(i), QStringLiteral("Peer %1").arg(i), std::nullopt, QStringLiteral("user")};
    chat.updatedAt = lastAt(i);
    chat.lastMessageEmittedAt = lastAt(i);
    return chat;
}

using bench::databaseIn;

/// Writes the database once per process.
const QString& fixtureDir() {
    static const bench::DatabaseFixture fixture([](const std::shared_ptr<AppDatabase>& db) {
        auto fill = db->transaction([](Tx& tx) {
            QList<SqlParams> rows;
            for (int c = 0; c < kChats; ++c) {
                for (int m = 0; m < kMessagesPerChat; ++m) {
                    const QString sender = m == kMessagesPerChat - 1 && c % 3 == 0 ? peerId(c) : kMe;
                    rows.push_back({QStringLiteral("msg-%1-%2").arg(c).arg(m), chatId(c), sender, QVariant(),
                                    lastAt(c) - (kMessagesPerChat - 1 - m) * 10, QStringLiteral("normal"),
                                    QStringLiteral(R"([{"kind":"text","text":"Message %1 in %2"}])").arg(m).arg(c),
                                    QVariant(), QVariant(), QVariant(), QVariant(), 0});
                }
            }
            bench::insertMessages(tx, rows);
        });
        runTask(std::move(fill), std::chrono::minutes(5));
        // What the list would have cached: the unread count and preview of the messages above.
        QList<Chat> cached;
        for (int c = 0; c < kChats; ++c) {
            Chat chat = rowFor(c);
            chat.unreadCount = c % 3 == 0 ? 1 : 0;
            chat.lastMessagePreview = QStringLiteral("Message %1 in %2").arg(kMessagesPerChat - 1).arg(c);
            cached.push_back(std::move(chat));
        }
        auto fakeClock = std::make_shared<FakeClock>();
        runTask(ChatListCacheRepository(db, fakeClock).replaceAll(cached), std::chrono::minutes(5));
    });
    static const QString path = fixture.path();
    return path;
}

/// The service's first page: the 30 most recent conversations.
class PagedChats final : public ChatRepository {
public:
    QCoro::Task<ChatListPage> listChats(QString, int limit) override {
        ChatListPage page;
        for (int i = kChats - 1; i >= kChats - limit; --i) page.chats.push_back(rowFor(i));
        page.nextBefore = chatId(kChats - limit);
        co_return page;
    }
    QCoro::Task<std::optional<Chat>> fetchConversation(QString, QString) override { co_return std::nullopt; }
};

struct Setup {
    std::shared_ptr<AppDatabase> db = databaseIn(fixtureDir());
    /// Real time, as in the app: the list's gathered cache writes go out while it runs.
    std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>();

    ChatListNotifier::Deps deps() {
        ChatListNotifier::Deps d;
        d.userId = kMe;
        d.chats = std::make_shared<PagedChats>();
        d.cursors = std::make_shared<ChatCursorRepository>(db);
        d.cache = std::make_shared<ChatListCacheRepository>(db, std::make_shared<SystemClock>());
        d.scheduler = scheduler;
        return d;
    }
    ~Setup() { runTask(db->close()); }
};

void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done() && elapsed.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

/// From construction to the loaded, ordered and cached list.
void BM_ChatListStart(benchmark::State& state) {
    Setup setup;
    qsizetype rows = 0;
    double shownMs = 0;
    double hydratedMs = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        ChatListNotifier list(Ref(), setup.deps());
        waitUntil([&] { return !list.state().items.isEmpty(); });
        shownMs += double(elapsed.nsecsElapsed()) / 1e6;
        waitUntil([&] { return !list.hydrating(); });
        hydratedMs += double(elapsed.nsecsElapsed()) / 1e6;
        runTask(list.load(), std::chrono::minutes(1));
        rows = list.state().items.size();
    }
    if (rows != kChats) state.SkipWithError("the list is incomplete");
    state.counters["rows"] = double(rows);
    // The first rows on screen, and the whole cached list in place.
    state.counters["shown_ms"] = benchmark::Counter(shownMs, benchmark::Counter::kAvgIterations);
    state.counters["hydrated_ms"] = benchmark::Counter(hydratedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChatListStart)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The start's read of every cached row alone: the worker's read and decoding of 10,000 rows and
/// their hand-over, as the list receives them.
void BM_CacheReadAll(benchmark::State& state) {
    Setup setup;
    ChatListCacheRepository cache(setup.db, std::make_shared<SystemClock>());
    qsizetype rows = 0;
    for (auto _ : state) rows = runTask(cache.loadAll(), std::chrono::minutes(1)).size();
    if (rows != kChats) state.SkipWithError("rows missing");
}
BENCHMARK(BM_CacheReadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One message from `sender`: the row's unread count (from the database for someone else's
/// message), the row to the top, and the row's cache write gathered with the others. The chat is
/// one of the `state.range(0)` most recent ones: 10,000 draws any chat (on average the row passes
/// 5,000 others on its way up), 40 one of the first screen.
void incomingMessages(benchmark::State& state, const QString& sender) {
    Setup setup;
    ChatListNotifier list(Ref(), setup.deps());
    waitUntil([&] { return !list.hydrating(); });
    runTask(list.load(), std::chrono::minutes(1));
    // Newer than anything an earlier run left in the cache.
    qint64 at = list.state().items.front().lastMessageEmittedAt;
    qint64 next = 0;
    for (auto _ : state) {
        const int chat = kChats - 1 - int((next++ * 7919) % state.range(0));
        runTask(list.onIncomingMessage(chatId(chat), ++at, QStringLiteral("new"), sender.isEmpty() ? peerId(chat) : sender));
        if (list.state().items.front().id != chatId(chat)) state.SkipWithError("the row did not move up");
    }
}

void BM_IncomingMessage(benchmark::State& state) { incomingMessages(state, QString()); }
BENCHMARK(BM_IncomingMessage)->ArgName("recent")->Arg(kChats)->Arg(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The user's own message (a send, or one from the user's other device): nothing to count.
void BM_OwnMessage(benchmark::State& state) { incomingMessages(state, kMe); }
BENCHMARK(BM_OwnMessage)->ArgName("recent")->Arg(kChats)->Arg(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The comparator alone over 10,000 rows, 20 of them pinned.
void BM_SortRows(benchmark::State& state) {
    ChatRows rows;
    for (int i = 0; i < kChats; ++i) rows.append(rowFor((i * 7919) % kChats));
    OrderedIdSet pinned;
    for (int i = 0; i < 20; ++i) pinned.insert(chatId(i * 13));
    for (auto _ : state) benchmark::DoNotOptimize(sortChats(rows, pinned));
}
BENCHMARK(BM_SortRows)->Unit(benchmark::kMicrosecond);


/// The column in a 360 × 800 window over the list of Setup, offscreen.
struct PageWindow {
    explicit PageWindow(Setup& setup)
        : container(std::vector<Override>{
              chatListProvider.overrideWith([&setup](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, setup.deps()); }),
              schedulerProvider.overrideWithValue(setup.scheduler),
              blockedUserIdsProvider.overrideWithValue({}),
              pendingAsksProvider.overrideWithValue({}),
          }) {}

    void open() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ui::ChatListPage(container);
        layout->addWidget(page);
        window.resize(360, 800);
        window.show();
    }
    VirtualList& list() const { return *page->list(); }
    /// Runs the frame the list asked for, then paints the window as a screen update would.
    void settle() {
        bool laidOut = false;
        const QMetaObject::Connection connection =
            QObject::connect(page->list(), &VirtualList::laidOut, [&laidOut] { laidOut = true; });
        QElapsedTimer bound;
        bound.start();
        while (!laidOut && bound.elapsed() < 1000) QCoreApplication::processEvents();
        QObject::disconnect(connection);
        paint();
    }
    /// Paints what the last frame laid out.
    void paint() {
        QCoreApplication::processEvents();
        window.repaint();
    }
    QList<ChatListTile*> tiles() const { return list().viewport()->findChildren<ChatListTile*>(Qt::FindDirectChildrenOnly); }
    int visibleTiles() const {
        int shown = 0;
        for (ChatListTile* tile : tiles()) shown += tile->isVisible() ? 1 : 0;
        return shown;
    }

    ProviderContainer container;
    QWidget window;
    ui::ChatListPage* page = nullptr;
};

/// From creating the column until its first screen of rows is painted (the list's start included:
/// the first screen comes from the cache); then until every cached row is in the list.
void BM_ChatListPageFirstPaint(benchmark::State& state) {
    Setup setup;
    double hydratedMs = 0;
    int rowsOnScreen = 0;
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        PageWindow harness(setup);
        harness.open();
        waitUntil([&] { return harness.page->body() == ui::ChatListPage::Body::list && harness.visibleTiles() > 0; });
        harness.paint();
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        rowsOnScreen = harness.visibleTiles();
        waitUntil([&] { return !harness.container.read(chatListProvider).hydrating(); });
        harness.settle();
        hydratedMs += double(elapsed.nsecsElapsed()) / 1e6;
        if (harness.page->listedChatIds().size() != kChats) state.SkipWithError("the list is incomplete");
    }
    state.counters["rows_on_screen"] = rowsOnScreen;
    state.counters["hydrated_ms"] = benchmark::Counter(hydratedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChatListPageFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

/// The whole list of 10,000 rows scrolled from top to bottom, 600 px per frame (a fast wheel),
/// each frame timed from the scroll until the window is painted.
void BM_ChatListPageScroll(benchmark::State& state) {
    Setup setup;
    for (auto _ : state) {
        const double residentBefore = bench::residentMiB();
        PageWindow harness(setup);
        harness.open();
        waitUntil([&] { return !harness.container.read(chatListProvider).hydrating(); });
        runTask(harness.container.read(chatListProvider).load(), std::chrono::minutes(1));
        harness.settle();
        const double residentStart = bench::residentMiB();
        VirtualList& list = harness.list();
        std::vector<double> frames;
        double total = 0;
        int liveMax = 0;
        while (list.offset() < list.maxExtent()) {
            QElapsedTimer timer;
            timer.start();
            list.jumpTo(list.offset() + 600);
            harness.settle();
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            frames.push_back(seconds * 1e6);
            total += seconds;
            liveMax = std::max(liveMax, int(harness.tiles().size()));
        }
        state.SetIterationTime(total);
        state.counters["frames"] = double(frames.size());
        state.counters["median_us"] = bench::percentile(frames, 0.5);
        state.counters["p99_us"] = bench::percentile(frames, 0.99);
        state.counters["live_rows_max"] = liveMax;
        state.counters["live_rows_end"] = int(harness.tiles().size());
        state.counters["rss_before_MiB"] = residentBefore;
        state.counters["rss_start_MiB"] = residentStart;
        state.counters["rss_end_MiB"] = bench::residentMiB();
    }
}
BENCHMARK(BM_ChatListPageScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

/// One message from someone else for any of the 10,000 chats, from the call until its row is at
/// the top of the painted column with the new count; how many rows rendered again for it.
void BM_ChatListPageIncoming(benchmark::State& state) {
    Setup setup;
    PageWindow harness(setup);
    harness.open();
    ChatListNotifier& chatList = harness.container.read(chatListProvider);
    waitUntil([&] { return !chatList.hydrating(); });
    runTask(chatList.load(), std::chrono::minutes(1));
    harness.settle();
    qint64 at = chatList.state().items.front().lastMessageEmittedAt;
    qint64 next = 0;
    double rerendered = 0;
    for (auto _ : state) {
        const QString chat = chatId(kChats - 1 - int((next++ * 7919) % kChats));
        QHash<ChatListTile*, int> before;
        for (ChatListTile* tile : harness.tiles()) before.insert(tile, tile->renderCount());
        QElapsedTimer timer;
        timer.start();
        runTask(chatList.onIncomingMessage(chat, ++at, QStringLiteral("new"), QStringLiteral("usr_someone")));
        // The first row laid out is the chat, showing the new message.
        waitUntil([&] {
            const QList<VirtualList::BuiltRow> rows = harness.list().builtRows();
            const auto* top = qobject_cast<ChatListTile*>(harness.list().rowWidget(chat));
            return !rows.isEmpty() && rows.front().key == chat && top && top->previewContent().text == QStringLiteral("new");
        });
        harness.paint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        for (ChatListTile* tile : harness.tiles())
            rerendered += before.contains(tile) ? tile->renderCount() - before.value(tile) : 1;
    }
    state.counters["rows_rendered"] = benchmark::Counter(rerendered, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ChatListPageIncoming)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithWidgets(argc, argv); }
