#pragma once

// The set-up texts the owner pastes into a terminal tool: fixed English, since the tool reads
// them, with the installed paths put in.
#include "app/features/local_agents/logic/machine_channel/machine_channel_install.h"

#include <QString>

namespace ostrel {

/// The per-call time-out the tool should give the "ostrel" server: an ask may wait for hours.
inline constexpr qint64 kMachineChannelCallTimeoutMs = 14'400'000;

/// Sets the tool up as the computer's main agent.
QString machineChannelInstallText(const MachineChannelPaths& paths);
/// Sets the tool up as one more agent under its own label.
QString machineChannelSeparateAgentText(const MachineChannelPaths& paths);
/// Declares the tool as a local-agent service.
QString machineChannelServiceInstallText(const MachineChannelPaths& paths);

}  // namespace ostrel
