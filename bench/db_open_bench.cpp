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
        ostrel::bench::fillChatsWithMessages(db, kChats, kMessagesPerChat);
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
