/*
 * Builds one agent connect client from the watched scheduler and service endpoints and hands it
 * out as a shared pointer, so its users share one transport.
 */
#include "app/features/local_agents/data/agent_connect_api_provider.h"

#include "app/core/providers/session_providers.h"
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<std::shared_ptr<AgentConnectApi>> agentConnectApiProvider(
    QStringLiteral("agentConnectApiProvider"), [](Ref& ref) {
        return std::make_shared<AgentConnectApi>(*ref.watch(schedulerProvider), *ref.watch(serviceEndpointsProvider));
    });

}  // namespace ostrel
