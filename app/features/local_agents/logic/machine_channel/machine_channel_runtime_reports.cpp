// The runtime's side of the session reports: one timer per active label while the owner is away,
// at the interval the label's settings name, each tick summing up the label's busy sessions in its
// chat with the owner.
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"

#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"

namespace ostrel {

namespace {

/// A label deleted since the tick began has nobody to report to.
QCoro::Task<void> mcrrSend(MachineChannelLink* link, QString text) {
    if (!link) co_return;
    auto sending = link->sendText(std::move(text));
    co_await std::move(sending);
}

}  // namespace

std::unique_ptr<MachineChannelReports> MachineChannelRuntime::makeReports() {
    MachineChannelReportHooks hooks;
    hooks.isAway = [this] { return m_away; };
    hooks.hasAgent = [this](const QString& label) { return linkOf(label) != nullptr; };
    hooks.intervalOf = [this](const QString& label) { return settingsOf(label).reportInterval; };
    hooks.liveSessions = [this](const QString& label) { return m_presence.live(label); };
    hooks.readStats = [this](PresentSession session) { return m_sessionStats.readSession(std::move(session)); };
    hooks.send = [this](QString label, QString text) { return mcrrSend(linkOf(label), std::move(text)); };
    return std::make_unique<MachineChannelReports>(std::move(hooks), machineChannelReportCopyFromArb(), m_deps.scheduler);
}

void MachineChannelRuntime::restartReporting(const QString& label) { m_reports->restart(label); }

}  // namespace ostrel
