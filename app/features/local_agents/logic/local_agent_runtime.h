#pragma once

// Keeps every bound local agent alive as a chat participant: one connection per running binding,
// and the one schedule clock that wakes agents at the times of their schedule.md and at their
// heartbeat. Every stopAll and retainOnly starts a new generation; a start or ensureConnected of
// an older generation stops before its next step, so a sign-out in the middle of a start leaves
// nothing connected.
#include "app/features/local_agents/logic/agent_schedule.h"
#include "app/features/local_agents/logic/channel/local_agent_connection.h"
#include "app/framework/async/alive.h"
#include "app/framework/async/shared_completion.h"
#include "app/framework/state/provider.h"
#include "app/framework/state/state_provider.h"
#include "app/framework/time/scheduler.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct AgentInfo;
class MachineChannelInbound;
class MachineChannelRecords;

struct LocalAgentRuntimeServices {
    std::shared_ptr<Scheduler> scheduler;
    /// The zone schedule times are read in.
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::shared_ptr<AgentConnectApi> api;
    std::shared_ptr<SessionChainStore> chains;
    std::function<std::shared_ptr<LocalAgentHost>(const QString& hostId)> hostById;
    LocalAgentConnectionFactory createConnection;
    std::function<AgentActivityLog*()> activityLog;
    std::function<bool(const QString& hostId)> serviceTools;
    std::function<QCoro::Task<void>(LocalAgentBinding)> persistBinding;
    std::function<QStringList(const QString& hostId)> effortVocabulary;
    std::shared_ptr<MachineChannelInbound> inbound;
    std::shared_ptr<MachineChannelRecords> machineChannel;
    /// Called when an agent's first connect attempt ends and when some agents are stopped.
    std::function<void()> connectionsChanged;
    /// A turn found (or did not find) its host's program.
    std::function<void(const QString& hostId, bool found)> programFound;
};

class LocalAgentRuntime final : public QObject {
public:
    static constexpr std::chrono::seconds clockInterval{60};

    explicit LocalAgentRuntime(LocalAgentRuntimeServices services, QObject* parent = nullptr);
    ~LocalAgentRuntime() override;

    /// ensureConnected for each binding in order, each after the previous one.
    QCoro::Task<void> start(QList<LocalAgentBinding> bindings);
    /// Creates and connects the agent's connection, or hands the binding's knobs to the existing one.
    QCoro::Task<void> ensureConnected(LocalAgentBinding binding);
    /// Stops every connection whose agent id is not in `keep`.
    QCoro::Task<void> retainOnly(QSet<QString> keep);
    /// Stops one agent and purges its session chains.
    QCoro::Task<void> stop(QString agentId);
    /// Stops every agent and forgets all clock state; completes once every agent stopped by then
    /// has ended its running turns, also those another call began to stop. `ownerLeft`: the owner
    /// signed out, so the agents tell what they cut short after their next start.
    QCoro::Task<void> stopAll(bool ownerLeft = false);
    /// "agent-offline" without a connection; else the probe's failure text, or none.
    QCoro::Task<std::optional<QString>> setModel(QString agentId, std::optional<QString> model);
    QCoro::Task<void> savePersona(QString workspaceRoot, QString text);
    QCoro::Task<void> reloadPersona(QString workspaceRoot);

    std::shared_ptr<LocalAgentConnection> connectionOf(const QString& agentId) const;
    std::optional<QDateTime> nextRunFor(const QString& agentId) const;
    std::optional<QDateTime> lastTurnAt(const QString& agentId) const;
    /// The agents whose realtime link is up, in connection order.
    QStringList connectedAgentIds() const;
    bool isLocalAgentUserId(const QString& userId) const { return m_localAgentUserIds.contains(userId); }
    bool clockRunning() const { return m_clockTimer.isActive(); }

    /// The binding's workspace root: `workspaceRoot`, else `workdir`.
    static QString workspaceRootOf(const LocalAgentBinding& binding);

private:
    using ConnectionPtr = std::shared_ptr<LocalAgentConnection>;

    QCoro::Task<void> connectIn(LocalAgentBinding binding, quint64 generation);
    /// Disposes a removed connection, on record until its turns ended.
    QCoro::Task<void> retire(ConnectionPtr connection);
    QCoro::Task<std::optional<QString>> declaredCommandFor(QString hostId) const;
    LocalAgentConnectionSetup setupFor(const LocalAgentBinding& binding, std::shared_ptr<LocalAgentHost> host);
    int indexOf(const QString& agentId) const;
    void reevaluateClock();
    void announceConnections() const;
    QCoro::Task<void> tick();
    QCoro::Task<void> tickOne(ConnectionPtr connection, QDateTime now);
    QCoro::Task<void> wake(ConnectionPtr connection, QList<ScheduleEntry> missed, std::optional<QString> text);
    QCoro::Task<std::optional<AgentSchedule>> dropEntries(QString root, QList<ScheduleEntry> entries);

    LocalAgentRuntimeServices m_services;
    /// In insertion order.
    QList<std::pair<QString, ConnectionPtr>> m_connections;
    QSet<QString> m_localAgentUserIds;
    ScopedTimer m_clockTimer;
    QHash<QString, std::optional<QDateTime>> m_nextRuns;
    ScheduleClock m_scheduleClock;
    quint64 m_generation = 0;
    /// The disposals still running.
    QList<SharedCompletion<void>> m_retiring;
    AliveFlag m_alive;
};

/// Rebuilt when the agent REST client changes; the old runtime stops every agent.
extern const Provider<std::shared_ptr<LocalAgentRuntime>> localAgentRuntimeProvider;

/// Raised whenever the runtime's connected agents may have changed: an agent card follows it, so
/// a new agent shows Online as soon as its link is up.
extern const StateProvider<quint64> localAgentConnectionsRevisionProvider;

/// The bindings whose agent account now carries another (non-empty) name, each with that name:
/// the permission cards and replies then use the name the owner gave, also after a restart.
QList<LocalAgentBinding> bindingsRenamedOnAccount(const QList<LocalAgentBinding>& bindings, const QList<AgentInfo>& agents);

/// The master switch of the local agents page; while false no local agent runs.
extern const StateProvider<bool> localAgentsReleasedProvider;

/// Connects the agent's binding again, as after a deletion the service refused; nothing while the
/// master switch is off or the binding is gone.
void reconnectLocalAgent(ProviderContainer& container, const QString& agentId);

}  // namespace ostrel
