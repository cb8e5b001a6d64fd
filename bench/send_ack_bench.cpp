// Send to acknowledgement for text messages over loopback: the signed-in app's real send pipeline
// (timeline, pending send stored in its per-user SQLite database, realtime connection, inbound
// handlers routing the acknowledgement back) against the stand-in service as its own process, in
// real time. Two figures:
//   - latency: 1,000 sends one after another, each timed from the send call until its bubble
//     shows sent; median and 99th percentile;
//   - throughput: 1,000 sends issued at once (queued behind each other), timed until the last
//     bubble shows sent.
//
// The service is the ostrel-service program of the same build (next to this one, or
// OSTREL_SERVICE_BIN), started per run on a fresh data folder with a random signing secret.
#include "app/core/db/app_database.h"
#include "app/core/network/ws/inbound_dispatcher.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/providers/app_database_provider.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/device/device_services.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "bench/bench_account.h"
#include "bench/bench_stats.h"
#include "bench/bench_main.h"
#include "bench/spawned_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kSends = 1000;
const QString kUser = QStringLiteral("usr_bench_a");
const QString kPeer = QStringLiteral("usr_bench_b");
const QString kDevice = QStringLiteral("dev-bench-a");

using bench::ServiceProcess;
using bench::spinUntil;
using bench::storingAppOverrides;
using bench::waitUntil;

/// The signed-in app with its chat open, connected to the service; with the chat list, whose row
/// moves with every send, as in the app.
struct App {
    App(const ServiceProcess& service, std::shared_ptr<Scheduler> scheduler, bool withChatList) {
        db = AppDatabase::inDirectory([path = dir.filePath(QStringLiteral("db"))] {
            QDir().mkpath(path);
            return path;
        });
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        std::vector<Override> overrides =
            storingAppOverrides(scheduler, service.wsUrl, service.token(kUser, kDevice), kDevice, db, preferences);
        if (withChatList) {
            for (Override& sink : chatListSinkOverrides()) overrides.push_back(std::move(sink));
        }
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        setCurrentUserId(*container, kUser);
        if (withChatList) (void)container->read(chatListProvider);
        (void)container->read(wsProvider);
        timeline = &container->read(messageProvider(service.chatId));
    }
    ~App() {
        container.reset();
        runTask(db->close());
    }
    bool connected() { return container->read(wsProvider).state().status == WsConnStatus::connected; }
    int sentCount() const {
        int n = 0;
        for (const Message& m : timeline->state().items) n += m.localStatus == LocalStatus::sent ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    DatabaseHandle db;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<ProviderContainer> container;
    MessageNotifier* timeline = nullptr;
};

/// Starts the service and the app on it, and waits until the app is connected with its chat
/// seeded; null after reporting the failure to `state`.
std::unique_ptr<App> startApp(benchmark::State& state, ServiceProcess& service, const std::shared_ptr<Scheduler>& scheduler,
                              bool withChatList = false) {
    QString error;
    if (!service.start(kUser, kPeer, {}, error)) {
        state.SkipWithError(qPrintable(error));
        return nullptr;
    }
    auto app = std::make_unique<App>(service, scheduler, withChatList);
    if (!spinUntil([&] { return app->connected() && app->timeline->state().seeded; }, 10'000)) {
        state.SkipWithError("the app did not connect");
        return nullptr;
    }
    return app;
}

void BM_SendToAck(benchmark::State& state) {
    auto scheduler = std::make_shared<QtScheduler>();
    for (auto _ : state) {
        ServiceProcess service;
        const std::unique_ptr<App> app = startApp(state, service, scheduler, state.range(0) != 0);
        if (!app) break;
        std::vector<double> latenciesUs;
        latenciesUs.reserve(kSends);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < kSends; ++i) {
            QElapsedTimer one;
            one.start();
            const QCoro::Task<void> sending =
                app->timeline->sendText(QStringLiteral("ping %1").arg(i), kPeer, QStringLiteral("direct"));
            // The send done and nothing pending any more: the acknowledgement settled the bubble
            // (counting the sent bubbles at every turn of the loop would cost the app's thread more
            // than the send). The wait sleeps between events as the app's loop does: a spinning
            // one keeps a processor from the database worker and the service, which on a loaded
            // machine is most of what a send waits for.
            if (!waitUntil([&] { return sending.isReady() && app->timeline->state().pendingTraceToClient.isEmpty(); },
                           10'000)) {
                state.SkipWithError("an acknowledgement did not arrive");
                return;
            }
            latenciesUs.push_back(double(one.nsecsElapsed()) / 1e3);
        }
        if (app->sentCount() != kSends) {
            state.SkipWithError("a send failed");
            return;
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9 / kSends);
        state.counters["median_us"] = bench::percentile(latenciesUs, 0.5);
        state.counters["p99_us"] = bench::percentile(latenciesUs, 0.99);
    }
}
BENCHMARK(BM_SendToAck)->ArgName("chat_list")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_QueuedSends(benchmark::State& state) {
    auto scheduler = std::make_shared<QtScheduler>();
    double rateSum = 0;
    for (auto _ : state) {
        ServiceProcess service;
        const std::unique_ptr<App> app = startApp(state, service, scheduler);
        if (!app) break;
        QElapsedTimer elapsed;
        elapsed.start();
        for (int i = 0; i < kSends; ++i)
            fireAndForget(app->timeline->sendText(QStringLiteral("burst %1").arg(i), kPeer, QStringLiteral("direct")),
                          QStringLiteral("bench_send"));
        if (!waitUntil([&] { return app->sentCount() == kSends; }, 120'000)) {
            state.SkipWithError("not every send was acknowledged");
            break;
        }
        const double seconds = double(elapsed.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        rateSum += kSends / seconds;
    }
    state.counters["sends_per_s"] = benchmark::Counter(rateSum, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_QueuedSends)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
