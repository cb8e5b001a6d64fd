#include "app/features/local_agents/logic/channel/local_agent_connection.h"

namespace ostrel {

const Provider<LocalAgentConnectionFactory> localAgentConnectionFactoryProvider{
    QStringLiteral("localAgentConnectionFactoryProvider"), [](Ref&) { return LocalAgentConnectionFactory(); }};

}  // namespace ostrel
