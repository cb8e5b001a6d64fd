#pragma once

// The machine channel in the app's providers: the one runtime of the signed-in user, the rule
// that starts and stops it (machineChannelAutoStartProvider, an app-wide service), the views the
// pages watch, and the installed files a terminal tool uses.
#include "app/features/local_agents/logic/machine_channel/machine_channel_install.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_runtime.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"
#include "app/framework/state/state_provider.h"

#include <QList>
#include <QMap>
#include <functional>
#include <memory>
#include <optional>

namespace ostrel {

/// Rebuilt when the signed-in user or the agent REST client changes; the old one is stopped.
extern const Provider<std::shared_ptr<MachineChannelRuntime>> machineChannelRuntimeProvider;
/// Installed once per reading.
extern const Provider<std::optional<MachineChannelPaths>> machineChannelAssetsProvider;
extern const StateProvider<MachineChannelState> machineChannelStateProvider;
extern const StateProvider<std::optional<MachineChannelCreds>> machineChannelIdentityProvider;
extern const StateProvider<QList<MachineAgentView>> machineChannelAgentsProvider;
extern const StateProvider<QList<MachinePipeView>> machinePipesProvider;
extern const StateProvider<bool> machineChannelAwayProvider;
/// The services the labels declared, by label; reloaded after each declaration.
extern const FutureProvider<QMap<QString, MachineServiceDeclaration>> machineServiceDeclarationsProvider;
/// The number of live sessions of a label.
extern const Provider<std::function<int(const QString& label)>> machineChannelLiveSessionCountProvider;


/// The agent views whose account is not also a local agent, in order: a label that became a main
/// agent is listed with the local agents.
QList<MachineAgentView> visibleMachineAgents(const QList<MachineAgentView>& views,
                                             const QList<LocalAgentBinding>& bindings);

}  // namespace ostrel
