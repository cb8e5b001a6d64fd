// History sync between two devices of one account: device A holds 10,000 messages in 50 chats and
// device B asks it for its history. Measured from B's request until B received the done record and
// stored every message, over loopback, in real time. Both devices run in this process with their
// own per-user databases and connections (the real inbound handlers and history-sync providers);
// the stand-in service runs as its own process (the ostrel-service program of the same build,
// found next to this one or through OSTREL_SERVICE_BIN) on a fresh data folder. Memory is this
// process, so its peak holds both devices.
//
// Variants:
//   - plain: encryption off, the records travel as they are;
//   - encrypted: both devices signed in through the app's REST client, registered, and with
//     encryption switched on (which publishes their keys), so each record is sealed for B.
#include "app/core/network/secure_store/secure_store.h"
#include "app/core/network/service_endpoints.h"
#include "app/core/network/session_tokens.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/device/device_identity.h"
#include "app/core/services/e2ee/e2ee_toggle.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/time_providers.h"
#include "bench/bench_account.h"
#include "bench/bench_database.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "bench/spawned_service.h"

#include <QDir>
#include <QFile>

namespace ostrel::bench {
namespace {

constexpr int kChats = 50;
constexpr int kPerChat = 200;
constexpr int kMessages = kChats * kPerChat;
const QString kSyncUser = QStringLiteral("usr_sync");
const QString kSourceDevice = QStringLiteral("dev-source");
const QString kNewDevice = QStringLiteral("dev-new");

qint64 processStatusKiB(const QByteArray& field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':'))) return line.mid(field.size() + 1).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

void resetProcessPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

qint64 messageCount(AppDatabase& db) {
    auto counting = db.run([](Conn& conn) {
        return conn.selectOne(QStringLiteral("SELECT COUNT(*) FROM messages"), {}, [](const SqlRow& row) { return row.integer(0); })
            .value_or(0);
    });
    return runTask(std::move(counting), std::chrono::minutes(5));
}

/// The source's history: kChats chats of kPerChat short text messages, stored as the app stores
/// received messages.
void fillHistory(AppDatabase& db) {
    auto fill = db.transaction([](Tx& tx) {
        QList<SqlParams> chats;
        QList<SqlParams> messages;
        const qint64 base = 1767225600000;
        for (int c = 0; c < kChats; ++c) {
            const QString chatId = QStringLiteral("cnv_%1").arg(c, 6, 10, QLatin1Char('0'));
            chats.push_back({chatId, base});
            for (int m = 0; m < kPerChat; ++m) {
                messages.push_back({QStringLiteral("msg-%1-%2").arg(c).arg(m), chatId, QStringLiteral("usr_%1").arg(m % 2 ? c : 0),
                                    QVariant(), base + qint64(c) * 60000 + m * 1000, QStringLiteral("normal"),
                                    QStringLiteral(R"([{"kind":"text","text":"Message %1 of a normal chat"}])").arg(m), QVariant(),
                                    QVariant(), QVariant(), QVariant(), 0});
            }
        }
        tx.execMany(QStringLiteral("INSERT INTO chats (chat_id, cached_at) VALUES (?, ?)"), chats);
        insertMessages(tx, messages);
    });
    runTask(std::move(fill), std::chrono::minutes(5));
}

/// One signed-in device of the account with its own folder, database and connection.
struct SyncDevice {
    SyncDevice(const ServiceProcess& service, std::shared_ptr<Scheduler> scheduler, const QString& deviceId, bool encrypted)
        : preferences(std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler)) {
        const QString dbDir = dir.filePath(QStringLiteral("db"));
        QDir().mkpath(dbDir);
        db = databaseIn(dbDir);
        const QString token = service.token(kSyncUser, deviceId);
        std::vector<Override> overrides = storingAppOverrides(scheduler, service.wsUrl, token, deviceId, db, preferences);
        if (encrypted) {
            // The REST client, the key stores and the encryption switch of the app.
            preferences->setString(PreferencesDeviceIdProvider::prefsKey, deviceId);
            SecureStore::Options options;
            options.backend = SecretBackendKind::file;
            options.filePath = dir.filePath(QStringLiteral("secrets.json"));
            auto secrets = std::make_shared<SecureStore>(preferences, scheduler, options);
            overrides.push_back(preferencesStoreProvider.overrideWithValue(preferences));
            overrides.push_back(serviceEndpointsProvider.overrideWithValue(ServiceEndpoints(service.httpOrigin())));
            overrides.push_back(secureStoreProvider.overrideWithValue(secrets));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        if (encrypted) {
            const std::shared_ptr<SessionTokens> tokens = *container->read(sessionTokensProvider);
            runTask(tokens->load());
            runTask(tokens->setAccessToken(token));
        }
        setCurrentUserId(*container, kSyncUser);
    }

    /// Registers the device and switches encryption on, which publishes its keys; false when the
    /// switch did not turn on.
    bool publishKeys() {
        runTask((*container->read(deviceApiProvider))->registerDevice(), std::chrono::seconds(30));
        (*container->read(deviceRegistrationCoordinatorProvider))->reportRegistered();
        return runTask(setE2eeEnabled(*container, true), std::chrono::seconds(60)).status == E2eeToggleStatus::enabled;
    }
    ~SyncDevice() {
        container.reset();
        runTask(db->close());
    }
    WsNotifier& ws() { return container->read(wsProvider); }
    bool connected() { return ws().state().status == WsConnStatus::connected; }
    /// As the app's root does.
    void wireHistorySync() {
        ws().updateHistorySync(*container->read(historySyncPusherProvider), *container->read(historySyncReceiverProvider),
                               historySyncControllerRole(container->read(historySyncControllerProvider)));
    }

    QTemporaryDir dir;
    std::shared_ptr<Preferences> preferences;
    DatabaseHandle db;
    std::unique_ptr<ProviderContainer> container;
};

void BM_HistorySync(benchmark::State& state, bool encrypted) {
    auto scheduler = std::make_shared<QtScheduler>();
    std::vector<double> rates;
    qint64 peakKiB = 0;
    for (auto _ : state) {
        ServiceProcess service;
        QString error;
        if (!service.start(kSyncUser, QStringLiteral("usr_other"), {}, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        SyncDevice source(service, scheduler, kSourceDevice, encrypted);
        fillHistory(*source.db);
        SyncDevice fresh(service, scheduler, kNewDevice, encrypted);
        if (!spinUntil([&] { return source.connected() && fresh.connected(); }, 30'000)) {
            state.SkipWithError("the devices did not connect");
            break;
        }
        if (encrypted && !(source.publishKeys() && fresh.publishKeys())) {
            state.SkipWithError("encryption did not turn on");
            break;
        }
        source.wireHistorySync();
        fresh.wireHistorySync();
        HistorySyncController& controller = fresh.container->read(historySyncControllerProvider);

        resetProcessPeak();
        QElapsedTimer elapsed;
        elapsed.start();
        runTask(controller.beginRequest(kNewDevice, kSourceDevice));
        const bool done = spinUntil([&] { return controller.state().status == HistorySyncStatus::done; }, 600'000);
        // Frames are handled concurrently: the last stores may still wait on the database worker.
        const bool stored = done && spinUntil([&] { return messageCount(*fresh.db) == kMessages; }, 60'000);
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        peakKiB = std::max(peakKiB, processStatusKiB("VmHWM"));
        if (!stored) {
            state.SkipWithError(done ? "not every message was stored" : "the sync did not finish");
            break;
        }
        state.SetIterationTime(seconds);
        rates.push_back(kMessages / seconds);
    }
    state.counters["msgs_per_s_median"] = median(rates);
    state.counters["peak_rss_MiB"] = double(peakKiB) / 1024.0;
}

BENCHMARK_CAPTURE(BM_HistorySync, plain, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_HistorySync, encrypted, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace ostrel::bench

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
