/*
 * Runs one periodic timer per label and, on each tick, sends a summary of that label's working
 * sessions. The timer map is the only record of what is reporting: start() adds an entry, and
 * stop() cancels and erases it. A tick launches report() without waiting for it, and report()
 * looks up the agent and its sessions afresh, since both may have changed since the timer began.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_reports.h"

#include "app/framework/logging/logger.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/async/fire_and_forget.h"

namespace ostrel {

MachineChannelReports::MachineChannelReports(MachineChannelReportHooks hooks, MachineChannelReportCopy copy,
                                             std::shared_ptr<Scheduler> scheduler)
    : m_hooks(std::move(hooks)), m_copy(std::move(copy)), m_scheduler(std::move(scheduler)) {}

MachineChannelReports::~MachineChannelReports() { stopAll(); }

void MachineChannelReports::start(const QString& label) {
    if (m_timers.contains(label) || !m_hooks.hasAgent(label) || !m_hooks.isAway()) return;
    const std::optional<std::chrono::minutes> interval = m_hooks.intervalOf(label);
    if (!interval) return;
    const AliveToken alive = m_alive.token();
    // The interval is fixed when the timer is made, so a changed setting takes effect only through
    // restart().
    m_timers.insert(label, m_scheduler->periodic(*interval, nullptr, [this, alive, label] {
        if (alive) fireAndForget(report(label), QStringLiteral("machine-channel-report"));
    }));
}

void MachineChannelReports::restart(const QString& label) {
    stop(label);
    start(label);
}

void MachineChannelReports::stop(const QString& label) {
    auto timer = m_timers.find(label);
    if (timer == m_timers.end()) return;
    timer->cancel();
    m_timers.erase(timer);
}

void MachineChannelReports::stopAll() {
    for (TimerHandle& timer : m_timers) timer.cancel();
    m_timers.clear();
}

bool MachineChannelReports::isReporting(const QString& label) const { return m_timers.contains(label); }

QCoro::Task<void> MachineChannelReports::report(QString label) {
    try {
        if (!m_hooks.hasAgent(label)) co_return;
        const QList<PresentSession> sessions = m_hooks.liveSessions(label);
        if (sessions.isEmpty()) co_return;
        const AliveToken alive = m_alive.token();
        QList<SessionReportEntry> entries;
        for (const PresentSession& session : sessions) {
            // Statistics are awaited one session at a time, so the alive check has to follow each
            // wait, before any member is used again.
            auto reading = m_hooks.readStats(session);
            const std::optional<SessionStats> stats = co_await std::move(reading);
            if (!alive) co_return;
            // Sessions quiet for more than ten minutes have nothing to report.
            if (!isActivelyWorking(stats, m_scheduler->clock().now())) continue;
            entries.append({session.label(), stats});
        }
        const std::optional<QString> text = composeSessionReport(entries, m_copy);
        // When every session was skipped as quiet, the entry list is empty, no text is composed
        // and the owner gets no message.
        if (!text) co_return;
        auto sending = m_hooks.send(label, *text);
        co_await std::move(sending);
    } catch (const std::exception&) {
        Logger(QStringLiteral("machine-channel-report")).w(QStringLiteral("report not sent"), std::current_exception());
    }
}

}  // namespace ostrel
