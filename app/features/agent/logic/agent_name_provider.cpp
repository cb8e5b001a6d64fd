/*
 * Looks up an agent's nickname through the repository and exposes it as a provider keyed by agent
 * id. An empty id or a null repository gives an empty name without a request.
 */
#include "app/features/agent/logic/agent_name_provider.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

// Both parameters are taken by value, so they outlive the await.
QCoro::Task<QString> fetchAgentName(Ref ref, QString agentId) {
    if (agentId.isEmpty()) co_return QString();
    const std::shared_ptr<AgentRepository> agents = *ref.watch(agentRepositoryProvider);
    if (!agents) co_return QString();
    auto reading = agents->getAgent(agentId);
    const AgentInfo agent = co_await std::move(reading);
    co_return agent.nickname;
}

}  // namespace

const FutureProviderFamily<QString, QString> agentNameProvider{QStringLiteral("agentNameProvider"), fetchAgentName,
                                                               ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
