/*
 * Runs the bound local agents and decides which of them should run. A change in the switches, the
 * account, the added services or the bindings leads to a sync, which either stops everything or
 * calls retainOnly and then start on the runtime. The runtime holds one connection per agent id,
 * and while it holds at least one, a periodic clock reads each connected agent's schedule and
 * wakes it for due entries or heartbeats. Almost everything is a coroutine, so code after a
 * suspension checks the alive token, the generation or the connection's identity before it touches
 * members again.
 */
#include "app/features/local_agents/logic/local_agent_runtime.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/services/local_agent/session_chain_store.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/agent/logic/my_agents_notifier.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/features/local_agents/logic/agent_knobs.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/local_agents/logic/host_probe_provider.h"
#include "app/features/local_agents/logic/local_agents_provider.h"
#include "app/features/local_agents/logic/machine_channel_records.h"
#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/framework/time/time_providers.h"

#include <QDebug>
#include <QPointer>
#include <exception>
#include <vector>

namespace ostrel {

namespace {

// Returned by setModel as its failure text when the agent has no connection.
const QString kAgentOffline = QStringLiteral("agent-offline");

void logRuntimeFailure(const QString& what, const std::exception& error) {
    qWarning().noquote() << QStringLiteral("[local agents] %1:").arg(what) << error.what();
}

// Takes the pointer by value, so the connection lives until its disposal has ended even though the
// runtime has already dropped it. A standard exception is logged and not passed on, which lets
// retire go on to resolve its completion.
QCoro::Task<void> disposeQuietly(std::shared_ptr<LocalAgentConnection> connection) {
    try {
        co_await connection->dispose();
    } catch (const std::exception& error) {
        logRuntimeFailure(QStringLiteral("disposing a connection failed"), error);
    }
}

// Gives the run command declared for a host, or none when there are no records, the host belongs
// to another adapter, nothing is declared for it, or its command is empty. The first declaration
// with the host's id decides; later ones are not looked at.
QCoro::Task<std::optional<QString>> declaredRunCommand(std::shared_ptr<MachineChannelRecords> records, QString hostId) {
    if (!records || adapterIdOf(hostId) != QLatin1String("machine-channel")) co_return std::nullopt;
    const QList<MachineServiceDeclaration> declarations = co_await records->declaredServices();
    for (const MachineServiceDeclaration& declaration : declarations) {
        if (declaration.serviceId != hostId) continue;
        if (declaration.runCommand.isEmpty()) co_return std::nullopt;
        co_return declaration.runCommand;
    }
    co_return std::nullopt;
}

// A free coroutine with value parameters: they are copied into its frame, so the channel and the
// strings stay valid across the await even if the callback that started it is gone. Without a
// channel it answers false.
QCoro::Task<bool> routeThroughMachineChannel(std::shared_ptr<MachineChannelInbound> inbound, QString conversationId,
                                             QString text, QString messageId) {
    if (!inbound) co_return false;
    co_return co_await inbound->routeInboundForHost(conversationId, text, messageId);
}

// One line telling an agent about an entry it missed: date label D, time label T and text W become
// "D T · W". A missing date label counts as empty text.
QString missedLine(const ScheduleEntry& entry) {
    return entry.dateLabel().value_or(QString()) + u' ' + entry.timeLabel() + QStringLiteral(" · ") + entry.what;
}

}  // namespace

LocalAgentRuntime::LocalAgentRuntime(LocalAgentRuntimeServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

LocalAgentRuntime::~LocalAgentRuntime() = default;

QString LocalAgentRuntime::workspaceRootOf(const LocalAgentBinding& binding) {
    return binding.workspaceRoot.isEmpty() ? binding.workdir : binding.workspaceRoot;
}

// Linear search by agent id, -1 when absent. The index holds only until the list next changes, so
// it must not be kept across a suspension.
int LocalAgentRuntime::indexOf(const QString& agentId) const {
    for (int i = 0; i < m_connections.size(); ++i) {
        if (m_connections.at(i).first == agentId) return i;
    }
    return -1;
}

// The returned pointer shares ownership, so a caller can go on using the connection across an
// await while stop or retainOnly removes it from the list.
std::shared_ptr<LocalAgentConnection> LocalAgentRuntime::connectionOf(const QString& agentId) const {
    const int index = indexOf(agentId);
    return index < 0 ? nullptr : m_connections.at(index).second;
}

// None has two meanings here: no tick has read this agent's schedule yet, or the schedule has no
// further run.
std::optional<QDateTime> LocalAgentRuntime::nextRunFor(const QString& agentId) const {
    return m_nextRuns.value(agentId, std::nullopt);
}

std::optional<QDateTime> LocalAgentRuntime::lastTurnAt(const QString& agentId) const {
    const ConnectionPtr connection = connectionOf(agentId);
    return connection ? connection->lastTurnAt() : std::nullopt;
}

QStringList LocalAgentRuntime::connectedAgentIds() const {
    QStringList ids;
    for (const auto& [id, connection] : m_connections) {
        if (connection->realtimeStatus() == WsConnStatus::connected) ids.append(id);
    }
    return ids;
}

// Remembers the generation it began in and compares it before each binding. With bindings A, B and
// C, a stopAll while B is connecting raises the generation from 3 to 4, and C is then never
// attempted.
QCoro::Task<void> LocalAgentRuntime::start(QList<LocalAgentBinding> bindings) {
    const AliveToken alive = m_alive.token();
    const quint64 generation = m_generation;
    for (const LocalAgentBinding& binding : bindings) {
        if (!alive || generation != m_generation) co_return;
        co_await connectIn(binding, generation);
    }
}

// Joins the generation current at the time of the call, so a later stopAll or retainOnly outdates
// it like any start.
QCoro::Task<void> LocalAgentRuntime::ensureConnected(LocalAgentBinding binding) {
    return connectIn(std::move(binding), m_generation);
}

// Bundles what a connection needs from the runtime. The callbacks capture the services they use,
// not the runtime's members, because a connection being disposed can outlive the runtime.
LocalAgentConnectionSetup LocalAgentRuntime::setupFor(const LocalAgentBinding& binding,
                                                      std::shared_ptr<LocalAgentHost> host) {
    // The one callback that needs the runtime itself goes through a guarded pointer and answers
    // false once the runtime is destroyed.
    const QPointer<LocalAgentRuntime> self(this);
    const std::shared_ptr<MachineChannelInbound> inbound = m_services.inbound;
    const std::shared_ptr<MachineChannelRecords> records = m_services.machineChannel;
    LocalAgentConnectionSetup setup{
        .binding = binding,
        .host = std::move(host),
        .api = m_services.api,
        .chains = m_services.chains,
        .activityLog = m_services.activityLog,
        .serviceTools = m_services.serviceTools,
        .isLocalAgentUser = [self](const QString& userId) { return self && self->isLocalAgentUserId(userId); },
        .persistBinding = m_services.persistBinding,
        .effortVocabulary = m_services.effortVocabulary,
        .retainInbound =
            [inbound](const QString& conversationId, const QString& senderName, const QString& text) {
                if (inbound) inbound->retainInbound(conversationId, senderName, text);
            },
        .routeInbound =
            [inbound](QString conversationId, QString text, QString messageId) {
                return routeThroughMachineChannel(inbound, std::move(conversationId), std::move(text),
                                                  std::move(messageId));
            },
        .declaredCommand = [records](QString hostId) { return declaredRunCommand(records, std::move(hostId)); },
        .programFound = m_services.programFound,
    };
    return setup;
}

// Gets one agent running. There is no suspension between looking up the agent and appending its
// connection, so overlapping calls cannot create two connections for one id: the second call finds
// the first one's entry and only hands over the knobs.
QCoro::Task<void> LocalAgentRuntime::connectIn(LocalAgentBinding binding, quint64 generation) {
    if (generation != m_generation) co_return;
    if (const ConnectionPtr existing = connectionOf(binding.agentId)) {
        existing->adoptOwnerKnobs(binding);
        co_return;
    }
    // An unknown host or a missing factory ends the attempt quietly: nothing is recorded, so a
    // later start tries the same binding again.
    std::shared_ptr<LocalAgentHost> host = m_services.hostById ? m_services.hostById(binding.hostId) : nullptr;
    if (!host || !m_services.createConnection) co_return;
    const ConnectionPtr connection = m_services.createConnection(setupFor(binding, std::move(host)));
    if (!connection) co_return;

    // Recorded before connect is awaited, so that stop, stopAll and retainOnly can find and
    // dispose a connection that is still being set up.
    m_connections.append({binding.agentId, connection});
    reevaluateClock();
    m_localAgentUserIds.insert(binding.userId);

    // Taken before the first suspension; once the runtime is gone, the code after the await must
    // not touch its members.
    const AliveToken alive = m_alive.token();
    try {
        co_await connection->connect();
    } catch (const std::exception& error) {
        // The connection stays: its own reconnection takes over.
        logRuntimeFailure(QStringLiteral("connecting an agent failed"), error);
    }
    // The announcement follows a failed attempt as well as a successful one, so listeners have to
    // look at the link's status themselves.
    if (!alive) co_return;
    announceConnections();
    if (generation != m_generation && indexOf(binding.agentId) < 0) {
        // Stopped while connecting: whoever removed it disposed it; make sure nothing of it runs on.
        co_await retire(connection);
    }
}

// The completion is on record before disposal begins, which lets a stopAll that arrives meanwhile
// wait for connections another call removed. The list and the local variable share one completion,
// so resolving it reaches those waiters even after the runtime is gone.
QCoro::Task<void> LocalAgentRuntime::retire(ConnectionPtr connection) {
    SharedCompletion<void> done;
    m_retiring.push_back(done);
    const AliveToken alive = m_alive.token();
    co_await disposeQuietly(std::move(connection));
    done.resolve();
    // Clears every finished disposal, not just this one; skipped when the runtime and its list no
    // longer exist.
    if (alive) m_retiring.removeIf([](const SharedCompletion<void>& retiring) { return retiring.isDone(); });
}

// Raising the generation first halts any start still working through an older list. Removal, clock
// state and announcement are all settled before the first await, so other code never sees a
// half-reduced list; only the disposals then run, one after the other.
QCoro::Task<void> LocalAgentRuntime::retainOnly(QSet<QString> keep) {
    ++m_generation;
    std::vector<ConnectionPtr> removed;
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (keep.contains(it->first)) {
            ++it;
            continue;
        }
        m_scheduleClock.forget(it->first);
        m_nextRuns.remove(it->first);
        removed.push_back(it->second);
        it = m_connections.erase(it);
    }
    reevaluateClock();
    if (!removed.empty()) announceConnections();
    for (const ConnectionPtr& connection : removed) co_await retire(connection);
}

// Leaves the generation alone, so a start in progress goes on with the other agents. Clock state
// and session chains are cleared even when the agent has no connection.
QCoro::Task<void> LocalAgentRuntime::stop(QString agentId) {
    const int index = indexOf(agentId);
    ConnectionPtr connection;
    if (index >= 0) {
        connection = m_connections.takeAt(index).second;
        m_localAgentUserIds.remove(connection->binding().userId);
    }
    m_scheduleClock.forget(agentId);
    m_nextRuns.remove(agentId);
    reevaluateClock();
    if (connection) announceConnections();
    // Copied before the first suspension, so the purge needs no member of the runtime. It comes
    // after the disposal, when the connection's turns have ended.
    const std::shared_ptr<SessionChainStore> chains = m_services.chains;
    if (connection) co_await retire(connection);
    if (chains) co_await chains->purge(agentId);
}

// The members are emptied before anything is awaited, so a tick resuming in between finds no
// connection under its agent ids and wakes none of them.
QCoro::Task<void> LocalAgentRuntime::stopAll(bool ownerLeft) {
    ++m_generation;
    const QList<std::pair<QString, ConnectionPtr>> old = std::exchange(m_connections, {});
    m_localAgentUserIds.clear();
    m_scheduleClock.clear();
    m_nextRuns.clear();
    reevaluateClock();
    // Not announced: a stop of every agent also runs while the runtime itself is disposed, and the
    // cards that showed them go with the board's switch or the account.
    // Side by side: each waits for its own turns' trees to be gone.
    std::vector<QCoro::Task<void>> retiring;
    // The connection has to hear that the owner left before retire is called, because a QCoro task
    // starts running at the call, not at its await.
    for (const auto& entry : old) {
        if (ownerLeft) entry.second->ownerLeft();
        retiring.push_back(retire(entry.second));
    }
    // A copy, since each finishing disposal edits the member list and the runtime may be destroyed
    // during the waits. It also covers disposals begun earlier by stop or retainOnly.
    const QList<SharedCompletion<void>> others = m_retiring;
    for (QCoro::Task<void>& task : retiring) co_await std::move(task);
    for (const SharedCompletion<void>& other : others) {
        auto waiting = other.wait();
        co_await waiting;
    }
}

void LocalAgentRuntime::announceConnections() const {
    if (m_services.connectionsChanged) m_services.connectionsChanged();
}

QCoro::Task<std::optional<QString>> LocalAgentRuntime::setModel(QString agentId, std::optional<QString> model) {
    const ConnectionPtr connection = connectionOf(agentId);
    if (!connection) co_return kAgentOffline;
    co_return co_await connection->trySetModel(std::move(model));
}

// The file is written before the reload, so the workspaces are prepared from the new text. If the
// write throws, nothing is reloaded.
QCoro::Task<void> LocalAgentRuntime::savePersona(QString workspaceRoot, QString text) {
    const AliveToken alive = m_alive.token();
    co_await OstrelDir::writePersona(workspaceRoot, text);
    if (!alive) co_return;
    co_await reloadPersona(workspaceRoot);
}

// Several agents can share one workspace, and each of them is prepared again. Roots are compared
// as plain strings, so "/w" and "/w/" count as different.
QCoro::Task<void> LocalAgentRuntime::reloadPersona(QString workspaceRoot) {
    // Started together; each is waited for, and the first failure reaches the caller.
    std::vector<QCoro::Task<void>> running;
    for (const auto& entry : m_connections) {
        if (workspaceRootOf(entry.second->binding()) == workspaceRoot) running.push_back(entry.second->prepareWorkspace());
    }
    std::exception_ptr failure;
    for (QCoro::Task<void>& task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

// Must be called after every change to the connection list. The clock runs exactly while the list
// is not empty; when that state is unchanged the timer is left alone, so adding a second agent
// does not shift its rhythm.
void LocalAgentRuntime::reevaluateClock() {
    const bool wanted = !m_connections.isEmpty();
    if (wanted == m_clockTimer.isActive()) return;
    if (!wanted) {
        m_clockTimer.cancel();
        return;
    }
    m_clockTimer = m_services.scheduler->periodic(
        std::chrono::duration_cast<Scheduler::Duration>(clockInterval), this,
        [this] { fireAndForget(tick(), QStringLiteral("local_agents.clock")); });
    // One tick runs at once instead of waiting for the timer.
    fireAndForget(tick(), QStringLiteral("local_agents.clock"));
}

// The time is read once for the whole walk. If the tick began at 09:00 and the first agent's wake
// lasts until 09:03, the second agent is still judged by 09:00 and keeps the entry due in that
// minute.
QCoro::Task<void> LocalAgentRuntime::tick() {
    const AliveToken alive = m_alive.token();
    const QDateTime now = scheduleLocalNow(m_services.scheduler->clock(), m_services.zone);
    // Walks a copy, because stops and new connections can change the member list during any of the
    // awaits.
    const QList<std::pair<QString, ConnectionPtr>> connections = m_connections;
    for (const auto& [agentId, connection] : connections) {
        if (!alive) co_return;
        // An agent stopped during this walk is not woken.
        if (connectionOf(agentId) != connection) continue;
        // Nothing is taken from the clock for an agent whose link is down, so its due entry is not
        // used up by a wake that could not reach it.
        if (connection->realtimeStatus() != WsConnStatus::connected) continue;
        // Ticks can overlap, since the timer does not wait for the previous walk. An agent whose
        // wake has not ended is passed over, so it is not woken twice at once.
        if (m_scheduleClock.isWaking(agentId)) continue;
        try {
            co_await tickOne(connection, now);
        } catch (const std::exception& error) {
            // One agent's failed wake must not cost the agents after it their due entries: an
            // entry fires only within its minute.
            logRuntimeFailure(QStringLiteral("a scheduled wake failed"), error);
        }
    }
}

// Reads the schedule afresh on every tick, so edits to the file take effect without a restart. It
// then clears stale one-offs, notes the next run, and wakes the agent at most once: for a due
// entry or, failing that, for a heartbeat.
QCoro::Task<void> LocalAgentRuntime::tickOne(ConnectionPtr connection, QDateTime now) {
    const AliveToken alive = m_alive.token();
    const LocalAgentBinding binding = connection->binding();
    const QString agentId = binding.agentId;
    const QString root = workspaceRootOf(binding);
    // Asked after file access, before clock state is touched. Comparing the pointer, not just the
    // id, also catches an agent that was stopped and connected anew in the meantime.
    const auto stillCurrent = [this, &alive, &agentId, &connection] {
        return alive && connectionOf(agentId) == connection;
    };

    AgentSchedule schedule = co_await OstrelDir::readSchedule(root);
    if (!stillCurrent()) co_return;
    // Stale one-offs leave the file first, and the rest of the tick works on the rewritten
    // schedule. When there was nothing to drop, the schedule read above stays in use.
    const QList<ScheduleEntry> stale = schedule.staleOnceAt(now);
    if (!stale.isEmpty()) {
        const std::optional<AgentSchedule> dropped = co_await dropEntries(root, stale);
        if (!stillCurrent()) co_return;
        if (dropped) schedule = *dropped;
    }
    m_nextRuns.insert(agentId, schedule.nextRunAfter(now));

    // Only collected here; wake marks them as told. A tick that ends without a wake therefore
    // leaves them unmarked for a later one.
    const QList<ScheduleEntry> missed = m_scheduleClock.untoldMissed(agentId, schedule, now);
    const std::optional<ScheduleEntry> due = m_scheduleClock.takeDue(agentId, schedule, now);
    if (due) {
        // The failure is carried out of the handler because C++ forbids co_await inside a catch
        // block, and the entry still has to be removed from the file before the error goes on to
        // tick.
        std::exception_ptr failure;
        try {
            co_await wake(connection, missed, due->what);
        } catch (...) {
            failure = std::current_exception();
        }
        // A one-off leaves the file even when its wake failed.
        if (alive && due->repeat == ScheduleRepeat::once) {
            // Guarded by the alive token alone, so a one-off is removed even if its agent was
            // stopped during the wake; only the next-run update requires the connection to be
            // current.
            QList<ScheduleEntry> fired;
            fired.append(*due);
            const std::optional<AgentSchedule> dropped = co_await dropEntries(root, fired);
            if (dropped && stillCurrent()) {
                if (const std::optional<QDateTime> next = dropped->nextRunAfter(now)) m_nextRuns.insert(agentId, next);
            }
        }
        if (failure) std::rethrow_exception(failure);
    } else if (m_scheduleClock.takeHeartbeat(agentId, binding.heartbeatMinutes, now)) {
        co_await wake(connection, missed, std::nullopt);
    }
}

// Brackets the run with beginWake and endWake. The failure is held until endWake has been called;
// otherwise tick would go on treating the agent as waking and skip it.
QCoro::Task<void> LocalAgentRuntime::wake(ConnectionPtr connection, QList<ScheduleEntry> missed,
                                          std::optional<QString> text) {
    const AliveToken alive = m_alive.token();
    const QString agentId = connection->binding().agentId;
    m_scheduleClock.beginWake(agentId);
    // Marked before the run, so missed entries are not told again after a run that fails.
    m_scheduleClock.markMissedTold(agentId, missed);
    QStringList lines;
    for (const ScheduleEntry& entry : missed) lines.append(missedLine(entry));
    std::exception_ptr failure;
    try {
        co_await connection->runScheduled(std::move(text), lines);
    } catch (...) {
        failure = std::current_exception();
    }
    if (alive) m_scheduleClock.endWake(agentId);
    if (failure) std::rethrow_exception(failure);
}

// Reads the file again instead of using the caller's copy, so entries added while a wake was
// running are kept when the file is written back. Returns the new schedule, or none without
// writing when dropAll has no change to make.
QCoro::Task<std::optional<AgentSchedule>> LocalAgentRuntime::dropEntries(QString root, QList<ScheduleEntry> entries) {
    const AgentSchedule schedule = co_await OstrelDir::readSchedule(root);
    std::optional<AgentSchedule> next = schedule.dropAll(entries);
    if (!next) co_return std::nullopt;
    co_await OstrelDir::writeSchedule(root, next->render());
    co_return next;
}

// The first account agent with the binding's id decides. A binding named "Bo" whose account says
// "Bob" comes back as a copy named "Bob"; an empty or equal account name yields nothing, so
// applying the result once leaves no more to apply.
QList<LocalAgentBinding> bindingsRenamedOnAccount(const QList<LocalAgentBinding>& bindings, const QList<AgentInfo>& agents) {
    QList<LocalAgentBinding> renamed;
    for (const LocalAgentBinding& binding : bindings) {
        for (const AgentInfo& agent : agents) {
            if (agent.id != binding.agentId) continue;
            if (!agent.nickname.isEmpty() && agent.nickname != binding.nickname)
                renamed.append(binding.copyWith({.nickname = agent.nickname}));
            break;
        }
    }
    return renamed;
}

namespace {

/// Decides which agents run and drives the runtime whenever one of its inputs changes.
class LocalAgentAutoConnect final : public AppWideService {
public:
    LocalAgentAutoConnect(ProviderContainer& container, std::shared_ptr<LocalAgentRuntime> runtime)
        : m_container(&container), m_runtime(std::move(runtime)) {}

    // The listeners installed when the service was built already follow every input.
    void start() override {}

    // Works out the wanted set from the providers' current values on each call instead of from the
    // change that triggered it, so repeated calls are harmless: agents already running only
    // receive their binding's knobs again.
    void sync() {
        ProviderContainer& container = *m_container;
        if (container.isDisposed()) return;
        const QString ownerId = *container.read(currentUserIdProvider);
        if (!container.read(localAgentsEnabledProvider).state() || !*container.read(localAgentsReleasedProvider) ||
            ownerId.isEmpty()) {
            // Only a missing owner counts as the owner having left; turning a switch off stops the
            // agents without that notice.
            fireAndForget(m_runtime->stopAll(ownerId.isEmpty()), QStringLiteral("local_agents.stop_all"));
            return;
        }
        const std::optional<LocalAgentBindings> list = container.read(localAgentsProvider).currentList();
        // Until the bindings have loaded nothing is started or stopped; the listener on them
        // brings another sync.
        if (!list) return;
        const QStringList added = container.read(addedLocalAgentServicesProvider).state();
        QList<LocalAgentBinding> kept;
        QSet<QString> keptIds;
        for (const LocalAgentBinding& binding : *list) {
            // The bindings file is one per computer: another account's agents stay stored, unrun.
            if (binding.ownerId != ownerId || !added.contains(binding.hostId)) continue;
            kept.append(binding);
            keptIds.insert(binding.agentId);
        }
        // The order matters. retainOnly raises the generation as soon as it is called, say from 4
        // to 5, and start then remembers 5. The other way round, start would remember 4 and be
        // halted by the retainOnly after it.
        fireAndForget(m_runtime->retainOnly(keptIds), QStringLiteral("local_agents.retain"));
        fireAndForget(m_runtime->start(kept), QStringLiteral("local_agents.start"));
    }

    /// A rename made on the agent's account (the manage page, another device) reaches the stored
    /// binding; the runtime then hands the new name to the running agent.
    /// Runs on each fresh account list, and once when the bindings first load: a list read before
    /// a later local change is never replayed over it.
    void followRenames(bool bindingsChanged) {
        ProviderContainer& container = *m_container;
        if (container.isDisposed() || (bindingsChanged && m_renamesFollowed)) return;
        const MyAgentsState& agents = container.read(myAgentsProvider).state();
        const std::optional<LocalAgentBindings> list = container.read(localAgentsProvider).currentList();
        if (!agents.hasValue() || !list) return;
        // Set only once both lists were available, so a call that came too early does not use up
        // the single run allowed for the bindings.
        m_renamesFollowed = true;
        for (const LocalAgentBinding& renamed : bindingsRenamedOnAccount(*list, agents.value()))
            fireAndForget(container.read(localAgentsProvider).replace(renamed), QStringLiteral("local_agents.rename"));
    }

private:
    // Not owned; sync and followRenames check that it is not disposed before they read from it.
    ProviderContainer* m_container;
    std::shared_ptr<LocalAgentRuntime> m_runtime;
    bool m_renamesFollowed = false;
};

}  // namespace

// Starts out true. While false, sync stops every agent and reconnectLocalAgent does nothing.
const StateProvider<bool> localAgentsReleasedProvider{QStringLiteral("localAgentsReleasedProvider"),
                                                      [](Ref&) { return true; }};

// Looks the binding up in the current list, so a removed agent is not brought back. If the agent
// still has a connection, ensureConnected merely hands it the binding's knobs.
void reconnectLocalAgent(ProviderContainer& container, const QString& agentId) {
    const std::shared_ptr<LocalAgentRuntime> runtime = *container.read(localAgentRuntimeProvider);
    const std::optional<LocalAgentBindings> bindings = container.read(localAgentsProvider).currentList();
    if (!runtime || !bindings || !*container.read(localAgentsReleasedProvider)) return;
    for (const LocalAgentBinding& binding : *bindings)
        if (binding.agentId == agentId)
            fireAndForget(runtime->ensureConnected(binding), QStringLiteral("local_agents.reconnect"));
}

// A plain counter raised by the runtime's connectionsChanged callback; the number carries no
// meaning beyond having changed.
const StateProvider<quint64> localAgentConnectionsRevisionProvider{QStringLiteral("localAgentConnectionsRevisionProvider"),
                                                                   [](Ref&) { return quint64(0); }};

const Provider<std::shared_ptr<LocalAgentRuntime>> localAgentRuntimeProvider{
    QStringLiteral("localAgentRuntimeProvider"), [](Ref& ref) {
        // The callbacks below keep this pointer and read providers when they are called, so they
        // see current settings. Among the services only the API client is watched; the others are
        // read once and do not rebuild the runtime when they change.
        ProviderContainer* container = &ref.container();
        const std::shared_ptr<LocalAgentHostCatalog> catalog = *ref.read(localAgentHostCatalogProvider);
        LocalAgentRuntimeServices services{
            .scheduler = *ref.read(schedulerProvider),
            .api = *ref.watch(agentConnectApiProvider),
            .chains = std::make_shared<SessionChainStore>(),
            // A model service goes by the name its owner gave it, in what its chat is told too.
            .hostById =
                [catalog, container](const QString& id) -> std::shared_ptr<LocalAgentHost> {
                    // No host means connectIn creates no connection.
                    if (!catalog) return nullptr;
                    std::shared_ptr<LocalAgentHost> host = catalog->localAgentHostById(id);
                    if (!host || !host->isApiModelHost()) return host;
                    // The names are gathered at each lookup, so a renamed service shows its new
                    // name from the next connection that is set up.
                    QHash<QString, QString> names;
                    for (const auto& [serviceId, config] : container->read(apiServiceConfigProvider).state().configs)
                        names.insert(serviceId, config.displayName);
                    return catalog->localAgentServiceById(id, names);
                },
            .createConnection = *ref.read(localAgentConnectionFactoryProvider),
            .activityLog = [container]() -> AgentActivityLog* { return &container->read(agentActivityProvider); },
            .serviceTools =
                [container](const QString& hostId) {
                    return container->read(localAgentServiceToolsProvider).state().contains(hostId);
                },
            .persistBinding = [container](LocalAgentBinding binding) -> QCoro::Task<void> {
                return container->read(localAgentsProvider).replace(std::move(binding));
            },
            .effortVocabulary =
                [container, catalog](const QString& hostId) {
                    const std::shared_ptr<LocalAgentHost> host = catalog ? catalog->localAgentHostById(hostId) : nullptr;
                    if (!host) return QStringList();
                    return resolveAgentKnobs(container->read(apiServiceConfigProvider).state().configFor(hostId), *host)
                        .efforts;
                },
            .inbound = *ref.read(machineChannelInboundProvider),
            .machineChannel = *ref.read(machineChannelRecordsProvider),
            .connectionsChanged =
                [container] {
                    // Connect attempts can end after the container was disposed, when no provider
                    // may be read or set.
                    if (container->isDisposed()) return;
                    container->set(localAgentConnectionsRevisionProvider,
                                   *container->read(localAgentConnectionsRevisionProvider) + 1);
                },
            // A chat whose agent's program went missing says so in its header at once, not only
            // after the next checkup.
            .programFound =
                [container](const QString& hostId, bool found) {
                    if (container->isDisposed()) return;
                    container->read(localAgentHostProbeProvider).noteProgramFound(hostId, found);
                },
        };
        auto runtime = std::make_shared<LocalAgentRuntime>(std::move(services));
        // The handler shares ownership, keeping the runtime alive until it is disposed. Its
        // stopAll uses the default, so the agents are not told that their owner left.
        ref.onDispose([runtime] { fireAndForget(runtime->stopAll(), QStringLiteral("local_agents.stop_all")); });
        return runtime;
    }};

const Provider<std::shared_ptr<AppWideService>> localAgentAutoConnectProvider{
    QStringLiteral("localAgentAutoConnectProvider"), [](Ref& ref) -> std::shared_ptr<AppWideService> {
        // Watching the runtime rebuilds this service along with it, so a new runtime gets its own
        // first sync.
        auto service = std::make_shared<LocalAgentAutoConnect>(ref.container(), *ref.watch(localAgentRuntimeProvider));
        // The listeners hold the service weakly, so they neither keep it alive nor act after it is
        // gone.
        const std::weak_ptr<LocalAgentAutoConnect> weak = service;
        const auto resync = [weak](auto&&) {
            if (const auto alive = weak.lock()) alive->sync();
        };
        ref.listen(localAgentsEnabledProvider, resync);
        ref.listen(localAgentsReleasedProvider, resync);
        ref.listen(currentUserIdProvider, resync);
        ref.listen(addedLocalAgentServicesProvider, resync);
        // Firing at once gives the service its first sync; the four listeners above only need to
        // report later changes.
        ref.listen(localAgentsProvider, resync, {.fireImmediately = true});
        ref.listen(myAgentsProvider, [weak](auto&&) {
            if (const auto alive = weak.lock()) alive->followRenames(false);
        }, {.fireImmediately = true});
        // Passes true, so followRenames acts on the bindings only until it has once seen both
        // lists; the account listener above passes false and is followed every time.
        ref.listen(localAgentsProvider, [weak](auto&&) {
            if (const auto alive = weak.lock()) alive->followRenames(true);
        }, {.fireImmediately = true});
        return service;
    }};

}  // namespace ostrel
