#pragma once

// The commands that local agents' turns run, for the agents page's timeline: one list for all
// agents, fed by the hosts' activity reports. Hosts do not always report a command's end, so the
// log also checks the process ids of running commands every 15 s and settles a turn's unfinished
// commands when the turn ends.
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/time/scheduler.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

enum class AgentCommandState {
    running,
    finished,
    /// The turn ended without the command's end being reported, and it could not be checked.
    unverified,
};

struct AgentCommandRun {
    /// The turn key, "/" and the activity's id.
    QString id;
    QString agentId;
    QString hostId;
    /// Never empty.
    QString command;
    std::optional<QString> processId;
    std::optional<QString> cwd;
    std::optional<QString> kind;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    AgentCommandState state = AgentCommandState::running;
    /// None when unknown.
    std::optional<bool> isError;
    /// The program asked the owner before running it and no answer has come yet.
    bool awaitingApproval = false;
    /// When the owner allowed it, for a command that waited for the owner.
    std::optional<QDateTime> approvedAt;
    /// The owner refused it, so it never ran (also `finished` with an error).
    bool denied = false;

    /// What its elapsed time counts from: the wait for the owner is not the command's own time.
    QDateTime runningSince() const { return approvedAt.value_or(startedAt); }
    /// Its turn can be stopped as a whole, which ends this command with everything else the turn
    /// started (the program reports no process of its own for it).
    bool turnStoppable = false;

    /// A running command with a known process is checked by the sweep and ended by itself.
    bool hasProcess() const { return state == AgentCommandState::running && processId.has_value(); }
    /// A running command with a known process, or of a turn that can be stopped, can be stopped
    /// from the page.
    bool canStop() const { return hasProcess() || (state == AgentCommandState::running && turnStoppable); }
    /// Running, or unverified and ended less than 5 minutes before `now`.
    bool isLiveAt(const QDateTime& now) const;

    friend bool operator==(const AgentCommandRun&, const AgentCommandRun&) = default;
};

class AgentActivityTurn;

class AgentActivityLog final : public Notifier<QList<AgentCommandRun>> {
public:
    /// Ends a whole turn and completes once its processes are gone.
    using TurnStop = std::function<QCoro::Task<void>()>;

    /// Whether a process id is alive; a failure counts as not alive.
    using LivenessCheck = std::function<QCoro::Task<bool>(QString processId)>;

    static constexpr int cap = 200;
    static constexpr std::chrono::seconds sweepInterval{15};

    /// `liveness` defaults to the process table.
    explicit AgentActivityLog(std::shared_ptr<Scheduler> scheduler, LivenessCheck liveness = {});

    /// A turn with the next key ("t0", "t1", ...).
    AgentActivityTurn beginTurn(const QString& agentId, const QString& hostId);

    /// Marks running commands whose process is gone as finished.
    QCoro::Task<void> sweep();
    /// Stops the turn of a run that has no process of its own; false when the turn cannot be
    /// stopped (any more).
    QCoro::Task<bool> stopTurnOf(QString runId);
    /// Stops the sweep; reports and turn ends are ignored from then on.
    void dispose();

    /// Whether the sweep timer runs (exactly while some running command has a process id).
    bool isSweeping() const { return m_sweepTimer.isActive(); }

private:
    friend class AgentActivityTurn;

    void record(const QString& turnKey, const QString& agentId, const QString& hostId, const HostActivity& activity);
    void endTurn(const QString& turnKey);
    void setTurnStop(const QString& turnKey, TurnStop stop);
    void settleStoppedTurn(const QString& turnKey);
    void approvalAsked(const QString& runId);
    void approvalAnswered(const QString& runId, bool allowed);
    QDateTime now() const;
    void startSweepIfNeeded();
    void stopSweepWhenIdle();

    std::shared_ptr<Scheduler> m_scheduler;
    LivenessCheck m_liveness;
    ScopedTimer m_sweepTimer;
    quint64 m_turnCounter = 0;
    QHash<QString, TurnStop> m_turnStops;
    /// Approvals asked (false) or refused (true) before the command's `started` report came in:
    /// the program's question and its stream reach the app by different roads.
    QHash<QString, bool> m_earlyApprovals;
    bool m_disposed = false;
};

/// One host turn's handle on the log: `report` is the turn's activity callback.
class AgentActivityTurn {
public:
    AgentActivityTurn(QPointer<AgentActivityLog> log, QString key, QString agentId, QString hostId);

    const QString& key() const { return m_key; }
    void report(const HostActivity& activity) const;
    /// Settles the turn's unfinished commands: without a process id they become unverified; the
    /// others are left to the sweep, which starts at once.
    void end() const;
    /// Offers Stop on the turn's commands that have no process of their own, until the turn ends.
    void setStop(AgentActivityLog::TurnStop stop) const;
    /// The turn was stopped and everything it started is gone: its running commands without a
    /// process of their own have ended.
    void settleStopped() const;
    /// The owner is asked whether the activity `activityId` may run.
    void approvalAsked(const QString& activityId) const;
    /// The owner's answer: an allowed command counts its time from now, a refused one is over.
    void approvalAnswered(const QString& activityId, bool allowed) const;

private:
    QPointer<AgentActivityLog> m_log;
    QString m_key;
    QString m_agentId;
    QString m_hostId;
};

/// The log; switching local agents off or on replaces it with a new, empty one.
extern const NotifierProvider<AgentActivityLog> agentActivityProvider;
/// Whether any agent's command is running.
extern const Provider<bool> agentHasRunningCommandProvider;

}  // namespace ostrel
