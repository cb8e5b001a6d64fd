// The chat list of a heavy user: 10,000 conversations in the per-user database (cached rows and
// three stored messages each, a third of them unread). Measured: a start (the cached list shown,
// then the service's first page seeded from the database, merged, ordered and cached again), one
// incoming message (the database's unread count, the move to the top), and one re-ordering of
// the 10,000 rows with pins.
#include "app/core/db/app_database.h"
#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/features/chat/data/chat_repository.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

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
        QList<Chat> cached;
        for (int c = 0; c < kChats; ++c) cached.push_back(rowFor(c));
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
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(kBase + qint64(kChats) * 1000);

    ChatListNotifier::Deps deps() {
        ChatListNotifier::Deps d;
        d.userId = kMe;
        d.chats = std::make_shared<PagedChats>();
        d.cursors = std::make_shared<ChatCursorRepository>(db);
        d.cache = std::make_shared<ChatListCacheRepository>(db, std::shared_ptr<const Clock>(scheduler, &scheduler->clock()));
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
    for (auto _ : state) {
        ChatListNotifier list(Ref(), setup.deps());
        waitUntil([&] { return !list.hydrating(); });
        runTask(list.load(), std::chrono::minutes(1));
        rows = list.state().items.size();
    }
    if (rows != kChats) state.SkipWithError("the list is incomplete");
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_ChatListStart)->Unit(benchmark::kMillisecond)->UseRealTime();

/// One message in an older chat: its unread count from the database, the row to the top, and the
/// cached row written (a synced SQLite write).
void BM_IncomingMessage(benchmark::State& state) {
    Setup setup;
    ChatListNotifier list(Ref(), setup.deps());
    waitUntil([&] { return !list.hydrating(); });
    runTask(list.load(), std::chrono::minutes(1));
    // Newer than anything an earlier run left in the cache.
    qint64 at = list.state().items.front().lastMessageEmittedAt;
    int next = 0;
    for (auto _ : state) {
        const int chat = (next++ * 7919) % kChats;
        runTask(list.onIncomingMessage(chatId(chat), ++at, QStringLiteral("new"), peerId(chat)));
        if (list.state().items.front().id != chatId(chat)) state.SkipWithError("the row did not move up");
    }
}
BENCHMARK(BM_IncomingMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The comparator alone over 10,000 rows, 20 of them pinned.
void BM_SortRows(benchmark::State& state) {
    QList<Chat> rows;
    for (int i = 0; i < kChats; ++i) rows.push_back(rowFor((i * 7919) % kChats));
    OrderedIdSet pinned;
    for (int i = 0; i < 20; ++i) pinned.insert(chatId(i * 13));
    for (auto _ : state) benchmark::DoNotOptimize(sortChats(rows, pinned));
}
BENCHMARK(BM_SortRows)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
