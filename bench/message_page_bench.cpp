// Scrolling back through a long chat: one 50-message keyset page from a chat of 100,000 stored
// messages (plus 20,000 in other chats), read and mapped to messages, at the newest end, in the
// middle and near the oldest end. Every third message shares its millisecond with its neighbours,
// so the cursor's id tie-break is exercised.
#include "app/core/db/app_database.h"
#include "app/core/db/message_repository.h"
#include "app/framework/async/run_task.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QTemporaryDir>

namespace {

constexpr int kMessages = 100000;
constexpr int kOtherChats = 20;
constexpr int kOtherMessagesPerChat = 1000;
const QString kChat = QStringLiteral("cnv_long");

QString messageId(int i) { return QStringLiteral("msg-%1").arg(i, 6, 10, QLatin1Char('0')); }
qint64 emittedAt(int i) { return 1767225600000 + qint64(i / 3) * 1000; }

using ostrel::bench::databaseIn;

/// Writes the fixture once per process.
const QString& fixtureDir() {
    static const ostrel::bench::DatabaseFixture fixture([](const std::shared_ptr<ostrel::AppDatabase>& db) {
        auto fill = db->transaction([](ostrel::Tx& tx) {
            QList<ostrel::SqlParams> rows;
            auto add = [&](const QString& id, const QString& chat, int i) {
                rows.push_back(
                    {id, chat, QStringLiteral("usr_%1").arg(i % 2 ? QStringLiteral("peer") : QStringLiteral("me")),
                     QVariant(), emittedAt(i), QStringLiteral("normal"),
                     QStringLiteral(R"([{"kind":"text","text":"Message %1 of a long conversation"}])").arg(i),
                     QVariant(), QVariant(), i % 2 ? QVariant() : QVariant(QStringLiteral("cm-%1").arg(id)), QVariant(),
                     0});
            };
            for (int i = 0; i < kMessages; ++i) add(messageId(i), kChat, i);
            for (int c = 0; c < kOtherChats; ++c) {
                for (int i = 0; i < kOtherMessagesPerChat; ++i)
                    add(QStringLiteral("msg-o%1-%2").arg(c).arg(i), QStringLiteral("cnv_%1").arg(c), i * 100);
            }
            ostrel::bench::insertMessages(tx, rows);
        });
        ostrel::runTask(std::move(fill), std::chrono::minutes(5));
    });
    static const QString path = fixture.path();
    return path;
}

/// Pages before message `cursor` (the newest page when negative).
void BM_KeysetPage(benchmark::State& state) {
    const int cursor = int(state.range(0));
    auto db = databaseIn(fixtureDir());
    ostrel::ChatMessageRepository repo(db);
    qsizetype rows = 0;
    for (auto _ : state) {
        auto page = cursor < 0 ? repo.loadPage(kChat) : repo.loadPage(kChat, emittedAt(cursor), messageId(cursor));
        rows = ostrel::runTask(std::move(page)).size();
    }
    ostrel::runTask(db->close());
    if (rows != ostrel::ChatMessageRepository::pageSize) state.SkipWithError("the page is incomplete");
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_KeysetPage)
    ->ArgName("before")
    ->Arg(-1)
    ->Arg(kMessages / 2)
    ->Arg(100)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
