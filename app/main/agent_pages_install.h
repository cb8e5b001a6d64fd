#pragma once

// The agent pages' reach into the agents running on this computer, and the opener of the agent
// manage page, installed over the interfaces the lower floors declare for them.
#include "app/features/agent/logic/agent_local_lookups.h"
#include "app/framework/state/provider_container.h"

#include <QHash>
#include <QSet>
#include <QList>
#include <optional>
#include <vector>

namespace ostrel {

class LocalAgentHostCatalog;
struct MachineAgentView;
struct MachinePipeView;

/// What `agentId` is here: the first binding with its agent id; the first pipe whose credentials
/// carry it; otherwise, for a binding, the first machine-channel identity on the binding's chat.
/// `serviceNames` are the model services' own names by service id; `missingHosts` the services
/// whose last check found no program.
AgentLocalLookups agentLocalLookupsOf(const QString& agentId, const std::optional<QList<LocalAgentBinding>>& bindings,
                                      const QList<MachinePipeView>& pipes, const QList<MachineAgentView>& machineAgents,
                                      const LocalAgentHostCatalog* hosts, const QHash<QString, QString>& serviceNames = {},
                                      const QSet<QString>& missingHosts = {});

std::vector<Override> agentPageOverrides();

}  // namespace ostrel
