// Double Ratchet encrypt + decrypt of 1 KiB through the session layer, each message saved in the
// per-user database as the app does it (one transaction per encrypt and per decrypt, WAL on).
#include "app/core/crypto/e2ee_secure_storage.h"
#include "app/core/crypto/identity_key.h"
#include "app/core/crypto/one_time_prekey.h"
#include "app/core/crypto/prekey_bundle.h"
#include "app/core/crypto/session_manager.h"
#include "app/core/crypto/signed_prekey.h"
#include "app/core/db/app_database.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/clock.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

/// Keys kept in memory: the benchmark measures the database save, not the keyring.
class MemoryKeyStore final : public E2EESecureStorage {
protected:
    QCoro::Task<std::optional<QString>> readEntry(QString name) override {
        const auto it = m_entries.constFind(name);
        co_return it == m_entries.cend() ? std::nullopt : std::optional<QString>(*it);
    }
    QCoro::Task<void> writeEntry(QString name, QString text) override {
        m_entries.insert(name, text);
        co_return;
    }
    QCoro::Task<void> removeEntry(QString name) override {
        m_entries.remove(name);
        co_return;
    }

private:
    QHash<QString, QString> m_entries;
};

struct Side {
    explicit Side(QString user, QString device) : userId(std::move(user)), deviceId(std::move(device)) {
        database = bench::databaseIn(dir.path());
        sessions = std::make_unique<SessionManager>(database, storage, clock);
    }
    ~Side() {
        sessions.reset();
        runTask(database->close());
    }
    PrekeyBundle bundle() {
        const IdentityKey identity(storage);
        const SignedPrekey spkStore(storage, identity, clock);
        const auto spk = runTask(spkStore.generate());
        PrekeyBundle b;
        b.deviceId = deviceId;
        b.identityKey = runTask(identity.getOrGenerate()).publicKey;
        b.signingKey = runTask(identity.getOrGenerateSigner()).publicKey;
        b.signedPrekeyId = spk.id;
        b.signedPrekey = spk.publicKey;
        b.signedPrekeySignature = spk.signature;
        return b;
    }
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

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
