/*
 * Holds an empty function until the provider is overridden, so callers must test it before
 * calling.
 */
#include "app/core/providers/agent_activity_line_provider.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<AgentActivityLineBuilder> agentActivityLineBuilderProvider(
    QStringLiteral("agentActivityLineBuilderProvider"), [](Ref&) { return AgentActivityLineBuilder(); });

}  // namespace ostrel
