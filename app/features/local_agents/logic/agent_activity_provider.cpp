/*
 * Keeps one list of the commands that turns run and moves each from running to finished or
 * unverified. Reports, approvals and turn ends come in through AgentActivityTurn, which adds its
 * turn key so that ids from different turns do not collide. Each change takes the list, edits it
 * and sets it back without suspending in between, then adjusts the sweep timer where a process may
 * have come or gone. The sweep ends runs whose process has vanished, and after dispose the log
 * ignores further input.
 */
#include "app/features/local_agents/logic/agent_activity_provider.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/services/local_agent/process_liveness.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"

#include <QSet>

namespace ostrel {

namespace {

QCoro::Task<bool> processTableLiveness(QString processId) { co_return ProcessLiveness::isRunning(processId); }

bool anyActivityRunWithProcess(const QList<AgentCommandRun>& runs) {
    for (const AgentCommandRun& run : runs) {
        if (run.hasProcess()) return true;
    }
    return false;
}

/// Drops the oldest runs beyond the cap, finished ones first, keeping the order of the rest.
void capActivityRuns(QList<AgentCommandRun>& runs) {
    // With 203 running and 1 finished run the excess is 4: the first pass drops the finished one,
    // the second the 3 oldest running ones.
    qsizetype excess = runs.size() - AgentActivityLog::cap;
    if (excess <= 0) return;
    QList<bool> drop(runs.size(), false);
    for (qsizetype i = 0; i < runs.size() && excess > 0; ++i) {
        // Unverified runs are dropped in this pass too, as only running ones are spared.
        if (runs.at(i).state != AgentCommandState::running) {
            drop[i] = true;
            --excess;
        }
    }
    for (qsizetype i = 0; i < runs.size() && excess > 0; ++i) {
        if (!drop.at(i)) {
            drop[i] = true;
            --excess;
        }
    }
    QList<AgentCommandRun> kept;
    kept.reserve(AgentActivityLog::cap);
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (!drop.at(i)) kept.append(std::move(runs[i]));
    }
    runs = std::move(kept);
}

}  // namespace

bool AgentCommandRun::isLiveAt(const QDateTime& now) const {
    switch (state) {
    case AgentCommandState::running:
        return true;
    case AgentCommandState::finished:
        return false;
    case AgentCommandState::unverified:
        // An unverified run without an end time stays live. Otherwise the limit is exclusive: live
        // at 4:59, no longer at 5:00.
        return !endedAt || endedAt->msecsTo(now) < 5 * 60 * 1000;
    }
    return false;
}

AgentActivityLog::AgentActivityLog(std::shared_ptr<Scheduler> scheduler, LivenessCheck liveness)
    : m_scheduler(std::move(scheduler)), m_liveness(liveness ? std::move(liveness) : LivenessCheck(processTableLiveness)) {}

// The counter belongs to this log, so keys are unique within it and never reused, even after a
// turn ends.
AgentActivityTurn AgentActivityLog::beginTurn(const QString& agentId, const QString& hostId) {
    const QString key = QLatin1Char('t') + QString::number(m_turnCounter++);
    return AgentActivityTurn(this, key, agentId, hostId);
}

void AgentActivityLog::dispose() {
    // The flag also stops a sweep that is suspended in a check: it sees it on resuming and leaves
    // the list alone.
    m_disposed = true;
    m_sweepTimer.cancel();
}

// Uses the scheduler's clock, so run times and the sweep timer follow the same source of time.
QDateTime AgentActivityLog::now() const { return QDateTime::fromMSecsSinceEpoch(m_scheduler->nowMs(), Qt::LocalTime); }

void AgentActivityLog::record(const QString& turnKey, const QString& agentId, const QString& hostId,
                              const HostActivity& activity) {
    if (m_disposed) return;
    const QString runId = turnKey + QLatin1Char('/') + activity.id;
    if (activity.phase == HostActivityPhase::started) {
        // A start without command text adds no run, which keeps AgentCommandRun::command
        // non-empty; a later end report for it then matches nothing.
        if (!activity.command || activity.command->isEmpty()) return;
        QList<AgentCommandRun> runs = takeState();
        // Appended last, so the list stays in order of arrival. turnStoppable covers a stop
        // offered before this command started; setTurnStop marks the runs already listed.
        runs.append(AgentCommandRun{.id = runId,
                                    .agentId = agentId,
                                    .hostId = hostId,
                                    .command = *activity.command,
                                    .processId = activity.processId,
                                    .cwd = activity.cwd,
                                    .kind = activity.kind,
                                    .startedAt = now(),
                                    .state = AgentCommandState::running,
                                    .turnStoppable = m_turnStops.contains(turnKey)});
        // The owner's question or refusal can be here before the run is. True means refused, and
        // the run is then added as already over, with its end equal to its start.
        if (const auto early = m_earlyApprovals.constFind(runId); early != m_earlyApprovals.cend()) {
            AgentCommandRun& run = runs.last();
            if (*early) {
                run.state = AgentCommandState::finished;
                run.endedAt = run.startedAt;
                run.isError = true;
                run.denied = true;
            } else {
                run.awaitingApproval = true;
            }
            m_earlyApprovals.erase(early);
        }
        capActivityRuns(runs);
        setState(std::move(runs));
        // Must follow setState, because it looks for a run with a process in the current state.
        startSweepIfNeeded();
        return;
    }
    QList<AgentCommandRun> runs = takeState();
    // The run's state is not checked, so a late end report also turns an unverified run into a
    // finished one.
    for (AgentCommandRun& run : runs) {
        if (run.id != runId) continue;
        run.state = AgentCommandState::finished;
        run.endedAt = now();
        run.awaitingApproval = false;
        // Set only when the report carries it, so that an earlier value is not wiped out.
        if (activity.isError) run.isError = activity.isError;
    }
    setState(std::move(runs));
    stopSweepWhenIdle();
}

void AgentActivityLog::endTurn(const QString& turnKey) {
    if (m_disposed) return;
    // From here on stopTurnOf returns false for the runs of this turn.
    m_turnStops.remove(turnKey);
    // The slash belongs to the prefix: without it "t1" would also match the runs of "t10".
    const QString prefix = turnKey + QLatin1Char('/');
    QList<AgentCommandRun> runs = takeState();
    for (AgentCommandRun& run : runs) {
        if (!run.id.startsWith(prefix)) continue;
        run.turnStoppable = false;
        if (run.state != AgentCommandState::running || run.processId) continue;
        run.state = AgentCommandState::unverified;
        run.endedAt = now();
        run.awaitingApproval = false;
    }
    // Approvals whose command never started would otherwise stay in the hash after their turn.
    m_earlyApprovals.removeIf([&prefix](const auto& entry) { return entry.key().startsWith(prefix); });
    setState(std::move(runs));
    // Checks the runs left with a process now instead of at the next tick; with none left, the
    // sweep cancels the timer itself.
    fireAndForget(sweep(), QStringLiteral("agent activity sweep"));
}

void AgentActivityLog::setTurnStop(const QString& turnKey, TurnStop stop) {
    if (m_disposed) return;
    m_turnStops.insert(turnKey, std::move(stop));
    const QString prefix = turnKey + QLatin1Char('/');
    QList<AgentCommandRun> runs = takeState();
    for (AgentCommandRun& run : runs) {
        if (run.state == AgentCommandState::running && run.id.startsWith(prefix)) run.turnStoppable = true;
    }
    setState(std::move(runs));
}

void AgentActivityLog::settleStoppedTurn(const QString& turnKey) {
    if (m_disposed) return;
    const QString prefix = turnKey + QLatin1Char('/');
    // Taken once, so all commands of the stopped turn end at the same moment.
    const QDateTime ended = now();
    QList<AgentCommandRun> runs = takeState();
    for (AgentCommandRun& run : runs) {
        // A command with a process of its own is still left to the sweep, which checks it. The
        // turn may have ended (and left its commands unconfirmed) while the stop made sure.
        if (run.state == AgentCommandState::finished || !run.id.startsWith(prefix) || run.processId) continue;
        run.state = AgentCommandState::finished;
        run.endedAt = ended;
        run.turnStoppable = false;
        run.awaitingApproval = false;
    }
    setState(std::move(runs));
    stopSweepWhenIdle();
}

void AgentActivityLog::approvalAsked(const QString& runId) {
    if (m_disposed) return;
    QList<AgentCommandRun> runs = takeState();
    bool known = false;
    for (AgentCommandRun& run : runs) {
        if (run.id != runId) continue;
        known = true;
        if (run.state == AgentCommandState::running) run.awaitingApproval = true;
    }
    // Remembered as asked, for record to apply once the command's start comes in.
    if (!known) m_earlyApprovals.insert(runId, false);
    setState(std::move(runs));
}

void AgentActivityLog::approvalAnswered(const QString& runId, bool allowed) {
    if (m_disposed) return;
    QList<AgentCommandRun> runs = takeState();
    bool known = false;
    for (AgentCommandRun& run : runs) {
        if (run.id != runId) continue;
        known = true;
        // Read before the flag is cleared: only a command that really waited gets approvedAt, and
        // with it a later start for its elapsed time.
        const bool waited = run.awaitingApproval;
        run.awaitingApproval = false;
        // The run is already over, so a refusal only marks it denied and its end time stays.
        if (run.state != AgentCommandState::running) {
            if (!allowed) run.denied = true;
        } else if (allowed) {
            if (waited) run.approvedAt = now();
        } else {
            run.state = AgentCommandState::finished;
            run.endedAt = now();
            run.isError = true;
            run.denied = true;
        }
    }
    if (!known) {
        // An early permission just forgets the question, so the command starts as an ordinary
        // running one. A refusal overwrites the question with true.
        if (allowed)
            m_earlyApprovals.remove(runId);
        else
            m_earlyApprovals.insert(runId, true);
    }
    setState(std::move(runs));
    stopSweepWhenIdle();
}

QCoro::Task<bool> AgentActivityLog::stopTurnOf(QString runId) {
    if (m_disposed) co_return false;
    // "t3/abc" gives the key "t3", and an unknown key gives an empty function. The stop is copied
    // because endTurn may remove the entry while it is still under way.
    const TurnStop stop = m_turnStops.value(runId.section(QLatin1Char('/'), 0, 0));
    if (!stop) co_return false;
    auto stopping = stop();
    co_await std::move(stopping);
    // No member is touched after the wait, so the log may be gone by now.
    co_return true;
}

QCoro::Task<void> AgentActivityLog::sweep() {
    if (m_disposed) co_return;
    // Ids are copied out first, since the list can change during each wait below.
    QList<QPair<QString, QString>> candidates;
    for (const AgentCommandRun& run : state()) {
        if (run.hasProcess()) candidates.append({run.id, *run.processId});
    }
    if (candidates.isEmpty()) {
        m_sweepTimer.cancel();
        co_return;
    }
    // The token and the copied check let the loop go on without touching this object, which may be
    // destroyed during a wait. The token has to be tested before any member is used again.
    const AliveToken alive = aliveToken();
    const LivenessCheck check = m_liveness;
    QSet<QString> dead;
    for (const auto& [runId, processId] : candidates) {
        bool running = false;
        try {
            QCoro::Task<bool> pending = check(processId);
            running = co_await std::move(pending);
        } catch (...) {
            running = false;
        }
        if (!alive) co_return;
        if (!running) dead.insert(runId);
    }
    if (dead.isEmpty() || m_disposed) co_return;
    // Rebuilt from the state as it is now: reports that came in during the checks stay, and a run
    // that a report settled meanwhile keeps its own end.
    const QDateTime ended = now();
    QList<AgentCommandRun> runs = takeState();
    for (AgentCommandRun& run : runs) {
        if (run.state != AgentCommandState::running || !dead.contains(run.id)) continue;
        run.state = AgentCommandState::finished;
        run.endedAt = ended;
    }
    setState(std::move(runs));
    stopSweepWhenIdle();
}

void AgentActivityLog::startSweepIfNeeded() {
    // An active timer is kept, so starting more commands does not push the next check back.
    if (m_sweepTimer.isActive() || !anyActivityRunWithProcess(state())) return;
    // A sweep that takes longer than the interval can overlap the next one; runs that one has
    // settled are skipped by the other, as they are no longer running.
    m_sweepTimer = m_scheduler->periodic(sweepInterval, this, [this] {
        fireAndForget(sweep(), QStringLiteral("agent activity sweep"));
    });
}

void AgentActivityLog::stopSweepWhenIdle() {
    if (!anyActivityRunWithProcess(state())) m_sweepTimer.cancel();
}

AgentActivityTurn::AgentActivityTurn(QPointer<AgentActivityLog> log, QString key, QString agentId, QString hostId)
    : m_log(std::move(log)), m_key(std::move(key)), m_agentId(std::move(agentId)), m_hostId(std::move(hostId)) {}

// The handle does not own the log. Once the log is destroyed the pointer is null, and this and the
// other calls do nothing.
void AgentActivityTurn::report(const HostActivity& activity) const {
    if (m_log) m_log->record(m_key, m_agentId, m_hostId, activity);
}

void AgentActivityTurn::end() const {
    if (m_log) m_log->endTurn(m_key);
}

void AgentActivityTurn::setStop(AgentActivityLog::TurnStop stop) const {
    if (m_log) m_log->setTurnStop(m_key, std::move(stop));
}

void AgentActivityTurn::settleStopped() const {
    if (m_log) m_log->settleStoppedTurn(m_key);
}

void AgentActivityTurn::approvalAsked(const QString& activityId) const {
    // Builds the same id as record does, which is how an approval finds its run.
    if (m_log) m_log->approvalAsked(m_key + QLatin1Char('/') + activityId);
}

void AgentActivityTurn::approvalAnswered(const QString& activityId, bool allowed) const {
    if (m_log) m_log->approvalAnswered(m_key + QLatin1Char('/') + activityId, allowed);
}

const NotifierProvider<AgentActivityLog> agentActivityProvider{
    QStringLiteral("agentActivityProvider"), [](Ref& ref) {
        // Watched only for its changes, which rebuild the log; the value itself is not used.
        ref.watch(localAgentsEnabledProvider);
        auto log = std::make_unique<AgentActivityLog>(*ref.read(schedulerProvider));
        // A weak pointer, because the log may already be destroyed when this runs.
        ref.onDispose([log = QPointer<AgentActivityLog>(log.get())] {
            if (log) log->dispose();
        });
        return log;
    }};

const Provider<bool> agentHasRunningCommandProvider{
    QStringLiteral("agentHasRunningCommandProvider"), [](Ref& ref) {
        for (const AgentCommandRun& run : ref.watch(agentActivityProvider).state()) {
            // Unverified runs do not count here, although isLiveAt treats them as live for a
            // while.
            if (run.state == AgentCommandState::running) return true;
        }
        return false;
    }};

}  // namespace ostrel
