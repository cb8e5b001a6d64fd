/*
 * Defines the defaults the agent pages start from: empty lookups for any agent id, and a null
 * channel access that callers must check before use.
 */
#include "app/features/agent/logic/agent_local_lookups.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const ProviderFamily<AgentLocalLookups, QString> agentLocalLookupsProvider{
    QStringLiteral("agentLocalLookupsProvider"), [](Ref&, const QString&) { return AgentLocalLookups(); }};

const Provider<std::shared_ptr<AgentMachineChannelAccess>> agentMachineChannelAccessProvider{
    QStringLiteral("agentMachineChannelAccessProvider"), [](Ref&) { return std::shared_ptr<AgentMachineChannelAccess>(); }};

}  // namespace ostrel
