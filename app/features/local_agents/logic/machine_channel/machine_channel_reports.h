#pragma once

// The report timers of the machine channel: while the owner is away, each active label whose
// settings name an interval sends the owner one summary of its recently active sessions per
// interval. The first report comes one interval after the start.
#include "app/features/local_agents/logic/machine_channel/machine_channel_report.h"
#include "app/framework/async/alive.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

struct PresentSession;

/// What the runtime supplies.
struct MachineChannelReportHooks {
    std::function<bool()> isAway;
    /// The label has an active agent.
    std::function<bool(const QString& label)> hasAgent;
    /// The label's "report-interval" setting; none when reports are off.
    std::function<std::optional<std::chrono::minutes>(const QString& label)> intervalOf;
    /// The label's live sessions, in registration order.
    std::function<QList<PresentSession>(const QString& label)> liveSessions;
    std::function<QCoro::Task<std::optional<SessionStats>>(PresentSession session)> readStats;
    /// Sends the text on the label's chat with the owner.
    std::function<QCoro::Task<void>(QString label, QString text)> send;
};

class MachineChannelReports {
public:
    MachineChannelReports(MachineChannelReportHooks hooks, MachineChannelReportCopy copy,
                          std::shared_ptr<Scheduler> scheduler);
    ~MachineChannelReports();

    /// Starts the label's timer unless it runs already, the label has no agent, the owner is here or
    /// the label's reports are off.
    void start(const QString& label);
    /// Stops the label's timer and starts it again by the rules of start(): after the label's
    /// settings were saved, and for every label when away mode changes.
    void restart(const QString& label);
    void stop(const QString& label);
    void stopAll();
    bool isReporting(const QString& label) const;

    /// One report now. Failures are logged; the next tick tries again.
    QCoro::Task<void> report(QString label);

private:
    MachineChannelReportHooks m_hooks;
    MachineChannelReportCopy m_copy;
    std::shared_ptr<Scheduler> m_scheduler;
    QHash<QString, TimerHandle> m_timers;
    AliveFlag m_alive;
};

}  // namespace ostrel
