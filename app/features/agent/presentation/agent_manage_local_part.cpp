/*
 * Defines the provider's default, an empty std::function that tests false, so a page skips its
 * local part.
 */
#include "app/features/agent/presentation/agent_manage_local_part.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<AgentManageLocalPartFactory> agentManageLocalPartProvider{
    QStringLiteral("agentManageLocalPartProvider"), [](Ref&) { return AgentManageLocalPartFactory(); }};

}  // namespace ostrel
