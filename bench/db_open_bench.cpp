// Start-up cost of the per-user database: open an existing file of 100,000 messages in 1,000 chats
// (schema check and pragmas included) and read the cached chat list, as the chat list does before
// the service answers.
#include "app/core/db/app_database.h"
#include "app/core/db/chat_list_cache_repository.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/clock.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kChats = 1000;
constexpr int kMessagesPerChat = 100;

using ostrel::bench::databaseIn;

/// Writes the fixture once per process.
const QString& fixtureDir() {
    static const ostrel::bench::DatabaseFixture fixture([](const std::shared_ptr<ostrel::AppDatabase>& db) {
        auto fill = db->transaction([](ostrel::Tx& tx) {
            QList<ostrel::SqlParams> chats;
            QList<ostrel::SqlParams> messages;
            const qint64 base = 1767225600000;
            for (int c = 0; c < kChats; ++c) {
                const QString chatId = QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0'));
                const qint64 last = base + qint64(c) * 60000 + kMessagesPerChat * 1000;
                const QString peer =
                    QStringLiteral(R"({"id":"usr_%1","nickname":"Friend %1","avatar_url":null,"type":"user"})").arg(c);
                chats.push_back({chatId, QStringLiteral("direct"), QStringLiteral("Friend %1").arg(c), QString(), peer,
                                 base, last, QString(), c % 7, last, QStringLiteral("See you tomorrow at the station"),
                                 base});
                for (int m = 0; m < kMessagesPerChat; ++m) {
                    messages.push_back(
                        {QStringLiteral("msg-%1-%2").arg(c).arg(m), chatId, QStringLiteral("usr_%1").arg(m % 2 ? c : 0),
                         QVariant(), base + qint64(c) * 60000 + m * 1000, QStringLiteral("normal"),
                         QStringLiteral(R"({"fragments":[{"kind":"text","text":"Message %1 of a normal chat"}]})")
                             .arg(m),
                         QVariant(), QVariant(), QStringLiteral("cm-%1-%2").arg(c).arg(m), QVariant(), 0});
                }
            }
            tx.execMany(QStringLiteral("INSERT INTO chats (chat_id, type, title, avatar_url, peer_json, created_at, "
                                       "updated_at, updated_at_raw, unread_count, last_message_emitted_at, "
                                       "last_message_preview, cached_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        chats);
            ostrel::bench::insertMessages(tx, messages);
        });
        ostrel::runTask(std::move(fill), std::chrono::minutes(5));
    });
    static const QString path = fixture.path();
    return path;
}

void BM_OpenAndReadChatList(benchmark::State& state) {
    const QString dir = fixtureDir();
    const auto clock = std::make_shared<ostrel::SystemClock>();
    qsizetype rows = 0;
    for (auto _ : state) {
        auto db = databaseIn(dir);
        ostrel::ChatListCacheRepository chats(db, clock);
        rows = ostrel::runTask(chats.loadAll()).size();
        state.PauseTiming();
        ostrel::runTask(db->close());
        db.reset();
        state.ResumeTiming();
    }
    if (rows != kChats) state.SkipWithError("the chat list is incomplete");
    state.counters["chats"] = double(rows);
}
BENCHMARK(BM_OpenAndReadChatList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
