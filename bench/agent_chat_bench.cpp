// A local agent's chat turn over loopback, in real time: the owner's signed-in app sends a text
// through its real send pipeline, the stand-in service (its own process) relays it to the agent's
// connection, which runs a turn on a host that answers at once; the reply travels back to the
// owner's app. Two figures:
//   - turn latency over 1,000 turns one after another: from the owner's send call until the host
//     is handed its `HostRunRequest`, and from the host's answer until the reply is in the owner's
//     chat; median and 99th percentile of each;
//   - resident memory per idle connected agent: 50 agent connections opened and left idle, the
//     process's growth divided by 50.
//
// The service is the ostrel-service program of the same build (next to this one, or
// OSTREL_SERVICE_BIN), started per run on a fresh data folder with a random signing secret.
#include "app/core/db/app_database.h"
#include "app/core/network/ws/agent_device_id.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/local_agents/logic/channel/agent_command_runner.h"
#include "app/features/local_agents/logic/channel/local_agent_connection_impl.h"
#include "app/features/local_agents/logic/channel/turn_runner.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "bench/bench_account.h"
#include "bench/bench_main.h"
#include "bench/bench_stats.h"
#include "bench/spawned_service.h"

#include <QDir>
#include <malloc.h>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using namespace ostrel;

constexpr int kTurns = 1000;
constexpr int kIdleAgents = 50;
const QString kOwner = QStringLiteral("usr_bench_owner");
const QString kOwnerDevice = QStringLiteral("dev-bench-owner");
const QString kMachine = QStringLiteral("bench-box");

using bench::ServiceProcess;
using bench::spinUntil;

QString agentUserOf(int i) { return QStringLiteral("usr_bench_agent_%1").arg(i); }

/// Answers every turn at once, stamping when it was handed the request and when it answered.
class StampingHost final : public LocalAgentHost {
public:
    QString id() const override { return QStringLiteral("bench"); }
    QString displayName() const override { return QStringLiteral("Bench"); }
    LocalAgentServiceKind serviceKind() const override { return LocalAgentServiceKind::openSourceCli; }
    LocalAgentServiceCredit serviceCredit() const override { return LocalAgentServiceCredit::offlineFree; }
    bool hasOwnWebTools() const override { return false; }
    bool needsListingToken() const override { return false; }
    QCoro::Task<HostProbe> probe() override { co_return HostProbe{.state = HostProbeState::ready}; }
    QCoro::Task<HostTurn> run(HostRunRequest) override {
        requestedNs = clock.nsecsElapsed();
        ++runs;
        answeredNs = clock.nsecsElapsed();
        co_return HostTurn{.text = QStringLiteral("ok %1").arg(runs)};
    }

    QElapsedTimer clock;
    qint64 requestedNs = 0;
    qint64 answeredNs = 0;
    int runs = 0;
};

/// The owner's signed-in app with the direct chat of the first agent open.
struct OwnerApp {
    OwnerApp(const ServiceProcess& service, const std::shared_ptr<Scheduler>& scheduler) {
        db = AppDatabase::inDirectory([path = dir.filePath(QStringLiteral("db"))] {
            QDir().mkpath(path);
            return path;
        });
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("preferences.json")), *scheduler);
        container = std::make_unique<ProviderContainer>(bench::storingAppOverrides(
            scheduler, service.wsUrl, service.token(kOwner, kOwnerDevice), kOwnerDevice, db, preferences));
        setCurrentUserId(*container, kOwner);
        (void)container->read(wsProvider);
        timeline = &container->read(messageProvider(service.chatIds.first()));
    }
    ~OwnerApp() {
        container.reset();
        runTask(db->close());
    }
    bool connected() { return container->read(wsProvider).state().status == WsConnStatus::connected; }

    QTemporaryDir dir;
    DatabaseHandle db;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<ProviderContainer> container;
    MessageNotifier* timeline = nullptr;
};

/// One agent's chat connection with its own workspace.
struct Agent {
    Agent(const ServiceProcess& service, const std::shared_ptr<Scheduler>& scheduler, int index,
          std::shared_ptr<LocalAgentHost> host) {
        const QString userId = agentUserOf(index);
        LocalAgentConnectionSetup setup;
        setup.binding = LocalAgentBinding{.agentId = QStringLiteral("agt_bench_%1").arg(index),
                                          .userId = userId,
                                          .ownerId = kOwner,
                                          .conversationId = service.chatIds.at(index),
                                          .hostId = QStringLiteral("bench"),
                                          .workdir = workspace.path(),
                                          .nickname = QStringLiteral("Bench %1").arg(index),
                                          .accessToken = service.token(userId, deriveWsDeviceId(userId, kOwner, {}, kMachine))};
        setup.host = std::move(host);
        LocalAgentConnectionDeps deps;
        deps.scheduler = scheduler;
        deps.channelFactory = [url = service.wsUrl] { return bench::openChannel(url); };
        deps.texts = []() -> const AppLocalizations& { return lookupAppLocalizations(QLocale(QLocale::English)); };
        deps.runTurn = runHost;
        deps.runCommand = runAgentCommand;
        deps.hostName = kMachine;
        connection = std::make_shared<LocalAgentConnectionImpl>(std::move(setup), std::move(deps));
    }
    ~Agent() { runTask(connection->dispose()); }

    QTemporaryDir workspace;
    std::shared_ptr<LocalAgentConnectionImpl> connection;
};

/// The service with the owner, `agents` agent accounts and a direct chat between the owner and
/// each of them; false after reporting why to `state`.
bool startService(benchmark::State& state, ServiceProcess& service, int agents) {
    QList<QPair<QString, QString>> pairs;
    QStringList accounts{kOwner + QStringLiteral("=Owner")};
    for (int i = 0; i < agents; ++i) {
        pairs.push_back({kOwner, agentUserOf(i)});
        accounts.push_back(agentUserOf(i) + QStringLiteral("=Agent%1@").arg(i) + kOwner);
    }
    QString error;
    if (!service.start(pairs, {QStringLiteral("--dev-accounts"), accounts.join(QLatin1Char(','))}, error)) {
        state.SkipWithError(qPrintable(error));
        return false;
    }
    return true;
}

bool connectAgent(Agent& agent) {
    fireAndForget(agent.connection->connect(), QStringLiteral("bench.agent_connect"));
    return spinUntil([&] { return agent.connection->realtimeStatus() == WsConnStatus::connected; }, 10'000);
}

void BM_AgentTurn(benchmark::State& state) {
    auto scheduler = std::make_shared<QtScheduler>();
    for (auto _ : state) {
        ServiceProcess service;
        if (!startService(state, service, 1)) break;
        auto host = std::make_shared<StampingHost>();
        host->clock.start();
        Agent agent(service, scheduler, 0, host);
        OwnerApp owner(service, scheduler);
        if (!connectAgent(agent) || !spinUntil([&] { return owner.connected() && owner.timeline->state().seeded; }, 10'000)) {
            state.SkipWithError("a client did not connect");
            return;
        }
        const QString agentUser = agentUserOf(0);
        std::vector<double> inboundUs;
        std::vector<double> outboundUs;
        inboundUs.reserve(kTurns);
        outboundUs.reserve(kTurns);
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < kTurns; ++i) {
            const qint64 sentNs = host->clock.nsecsElapsed();
            fireAndForget(owner.timeline->sendText(QStringLiteral("question %1").arg(i), agentUser, QStringLiteral("direct")),
                          QStringLiteral("bench.owner_send"));
            qint64 arrivedNs = 0;
            const bool answered = spinUntil(
                [&] {
                    if (host->runs <= i) return false;
                    const QList<Message>& items = owner.timeline->state().items;
                    if (items.isEmpty() || items.last().senderId != agentUser) return false;
                    arrivedNs = host->clock.nsecsElapsed();
                    return true;
                },
                10'000);
            if (!answered) {
                state.SkipWithError(qPrintable(QStringLiteral("turn %1 got no reply to the owner").arg(i)));
                return;
            }
            inboundUs.push_back(double(host->requestedNs - sentNs) / 1e3);
            outboundUs.push_back(double(arrivedNs - host->answeredNs) / 1e3);
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9 / kTurns);
        state.counters["to_host_median_us"] = bench::percentile(inboundUs, 0.5);
        state.counters["to_host_p99_us"] = bench::percentile(inboundUs, 0.99);
        state.counters["to_owner_median_us"] = bench::percentile(outboundUs, 0.5);
        state.counters["to_owner_p99_us"] = bench::percentile(outboundUs, 0.99);
    }
}
BENCHMARK(BM_AgentTurn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

void BM_IdleAgentMemory(benchmark::State& state) {
    auto scheduler = std::make_shared<QtScheduler>();
    for (auto _ : state) {
        ServiceProcess service;
        if (!startService(state, service, kIdleAgents)) break;
        auto host = std::make_shared<StampingHost>();
        // One connection first, so the libraries' first-use allocations are not counted per agent.
        std::vector<std::unique_ptr<Agent>> agents;
        agents.push_back(std::make_unique<Agent>(service, scheduler, 0, host));
        if (!connectAgent(*agents.back())) {
            state.SkipWithError("an agent did not connect");
            return;
        }
        spinUntil([] { return false; }, 1'000);
        // Freed heap goes back to the system first, so what stays resident is what the agents hold.
        malloc_trim(0);
        const double before = bench::residentMiB();
        for (int i = 1; i < kIdleAgents; ++i) {
            agents.push_back(std::make_unique<Agent>(service, scheduler, i, host));
            if (!connectAgent(*agents.back())) {
                state.SkipWithError("an agent did not connect");
                return;
            }
        }
        spinUntil([] { return false; }, 2'000);
        malloc_trim(0);
        const double after = bench::residentMiB();
        const int added = kIdleAgents - 1;
        state.counters["rss_before_mib"] = before;
        state.counters["rss_after_mib"] = after;
        state.counters["kib_per_agent"] = (after - before) * 1024.0 / added;
    }
}
BENCHMARK(BM_IdleAgentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return ostrel::bench::runWithEventLoop(argc, argv); }
