// Double Ratchet encrypt + decrypt of 1 KiB through the session layer, each message saved in the
// per-user database as the app does it (one transaction per encrypt and per decrypt, WAL on), and
// the sending side alone: one synchronised commit per message before its frame may leave. And the
// receiving side alone on the live path: messages that arrive one at a time, each decrypted in a
// transaction of its own, committed before it may be acknowledged (the batched path, a catch-up
// that commits a batch's sessions with its messages, is offline_catchup_bench's "encrypted").
#include "app/core/crypto/session_manager.h"
#include "app/core/db/app_database.h"
#include "bench/bench_database.h"
#include "bench/bench_keys.h"
#include "bench/bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;
using bench::MemoryKeyStore;

struct Side {
    explicit Side(QString user, QString device) : userId(std::move(user)), deviceId(std::move(device)) {
        database = bench::databaseIn(dir.path());
        sessions = std::make_unique<SessionManager>(database, storage, clock);
    }
    ~Side() {
        sessions.reset();
        runTask(database->close());
    }
    PrekeyBundle bundle() { return bench::publishBundle(storage, clock, deviceId, false); }
    QTemporaryDir dir;
    QString userId;
    QString deviceId;
    std::shared_ptr<E2EESecureStorage> storage = std::make_shared<MemoryKeyStore>();
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<AppDatabase> database;
    std::unique_ptr<SessionManager> sessions;
};

void exchange(Side& from, Side& to, const PrekeyBundle& bundle, const QByteArray& plaintext) {
    auto encrypt = from.sessions->encryptFor(to.userId, to.deviceId, bundle, plaintext);
    const CiphertextFragment fragment = runTask(std::move(encrypt));
    auto decrypt = to.sessions->decryptFromFragment(fragment, from.deviceId, from.userId);
    benchmark::DoNotOptimize(runTask(std::move(decrypt)));
}

void run(benchmark::State& state, bool alternate) {
    Side a(QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    Side b(QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const PrekeyBundle bundleOfB = b.bundle();
    const PrekeyBundle bundleOfA = a.bundle();
    const QByteArray plaintext(1024, 'x');
    exchange(a, b, bundleOfB, plaintext);
    exchange(b, a, bundleOfA, plaintext);
    bool turn = false;
    for (auto _ : state) {
        if (alternate && turn)
            exchange(b, a, bundleOfA, plaintext);
        else
            exchange(a, b, bundleOfB, plaintext);
        turn = !turn;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SessionOneWayWithSave(benchmark::State& state) { run(state, false); }
void BM_SessionAlternatingWithSave(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_SessionOneWayWithSave)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SessionAlternatingWithSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// Sending: each message's session is committed before the frame could leave, so a chain key is
/// never used twice after a crash.
void BM_SessionSendWithSave(benchmark::State& state) {
    Side a(QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    Side b(QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const PrekeyBundle bundleOfB = b.bundle();
    const QByteArray plaintext(1024, 'x');
    for (auto _ : state) {
        auto encrypt = a.sessions->encryptFor(b.userId, b.deviceId, bundleOfB, plaintext);
        benchmark::DoNotOptimize(runTask(std::move(encrypt)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionSendWithSave)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The live path of the receiving side: the sender's messages are sealed ahead (untimed, its
/// database in /dev/shm), and each decryption is its own synchronised commit, as a message that
/// arrives alone is stored before its acknowledgement.
void BM_SessionReceiveLiveWithSave(benchmark::State& state) {
    constexpr int kSealed = 2000;
    Side a(QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    Side b(QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const PrekeyBundle bundleOfB = b.bundle();
    const QByteArray plaintext(1024, 'x');
    QList<CiphertextFragment> sealed;
    sealed.reserve(kSealed);
    for (int i = 0; i < kSealed; ++i) sealed.push_back(runTask(a.sessions->encryptFor(b.userId, b.deviceId, bundleOfB, plaintext)));
    qsizetype next = 0;
    for (auto _ : state) {
        auto decrypt = b.sessions->decryptFromFragment(sealed[next++], a.deviceId, a.userId);
        benchmark::DoNotOptimize(runTask(std::move(decrypt)));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionReceiveLiveWithSave)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(2000);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
