#pragma once

// The owner's agent calls over the signed-in user's REST client. It holds nothing but the client:
// no cache, no state.
#include "app/features/agent/data/agent_repository.h"

#include <memory>

namespace ostrel {

class ApiClient;

class RestAgentRepository final : public AgentRepository {
public:
    explicit RestAgentRepository(std::shared_ptr<ApiClient> api);

    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override;
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) override;
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) override;
    QCoro::Task<JsonValue> createConnectCode(bool force = false) override;
    QCoro::Task<QList<AgentInfo>> fetchAgents() override;
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override;
    QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                              const QString& decision) override;

private:
    std::shared_ptr<ApiClient> m_api;
};

}  // namespace ostrel
