/*
 * Answers the AgentRepository calls as QCoro tasks, so a caller awaits each result instead of
 * blocking. Some calls yield typed values such as AgentInfo, while the connect and image calls
 * hand over a JsonValue whose fields the caller reads itself. AgentImageCreationController, for
 * example, takes "current_state" from pollImageInstanceStatus, and "paired", "agent_id" and
 * "conversation_id" from pollImagePairing.
 */
#pragma once

// The owner's agent calls over the signed-in user's REST client. It holds nothing but the client:
// no cache, no state.
#include "app/features/agent/data/agent_repository.h"

#include <memory>

namespace ostrel {

// A forward declaration is enough here, because a shared_ptr member may name an incomplete type.
class ApiClient;

class RestAgentRepository final : public AgentRepository {
public:
    explicit RestAgentRepository(std::shared_ptr<ApiClient> api);

    // A reference parameter does not give the task its own copy, so a caller keeps its strings
    // alive until the awaited call completes.
    QCoro::Task<AgentInfo> getAgent(const QString& agentId) override;
    QCoro::Task<QList<GlimletApp>> getAgentGlimlet(const QString& agentId) override;
    QCoro::Task<std::optional<AgentPluginUpdate>> getPluginUpdate(const QString& agentId) override;
    QCoro::Task<JsonValue> createConnectCode(bool force = false) override;
    QCoro::Task<QList<AgentInfo>> fetchAgents() override;
    QCoro::Task<void> updateAgent(const QString& agentId, AgentProfileEdit edit) override;
    QCoro::Task<void> updateAgentBehavior(const QString& agentId, const QString& behavior) override;
    QCoro::Task<void> deleteAgent(const QString& agentId) override;
    QCoro::Task<JsonValue> pollConnectStatus(const QString& code) override;
    QCoro::Task<JsonValue> createAgentFromImage(const QString& displayName, const QString& shareCode,
                                                const QString& timeZone) override;
    QCoro::Task<JsonValue> pollImagePairing(const QString& instanceId) override;
    QCoro::Task<JsonValue> pollImageInstanceStatus(const QString& instanceId) override;
    QCoro::Task<std::optional<QString>> getConfig(const QString& agentId) override;
    QCoro::Task<void> updateConfigItem(const QString& agentId, const QString& key, JsonValue value) override;
    QCoro::Task<AgentPermissions> getPermissions(const QString& agentId) override;
    QCoro::Task<AgentPermissions> patchPermissions(const QString& agentId,
                                                   QList<std::pair<QString, QString>> changes) override;
    QCoro::Task<AgentPermissions> patchMomentVisibility(const QString& agentId, QStringList audience) override;
    QCoro::Task<void> decidePermissionRequest(const QString& agentId, const QString& requestId,
                                              const QString& decision) override;
    QCoro::Task<void> reportCodeCopied(const QString& code, const QString& source) override;

private:
    // Shared ownership keeps the client alive for as long as this repository exists.
    std::shared_ptr<ApiClient> m_api;
};

}  // namespace ostrel
