#pragma once

#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class AgentConnectApi;

/// The one agent connect client, on the service's configured origin (serviceEndpointsProvider,
/// which reads Env's settings).
extern const Provider<std::shared_ptr<AgentConnectApi>> agentConnectApiProvider;

}  // namespace ostrel
