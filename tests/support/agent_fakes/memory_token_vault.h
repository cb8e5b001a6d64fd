#pragma once

// A token vault over a hash the test owns and reads: what the shared refresher stores lands there.
#include "app/features/local_agents/data/agent_token_refresher.h"

#include <QHash>
#include <QString>

namespace ostrel::test {

inline AgentTokenRefresher::TokenVault memoryTokenVault(QHash<QString, AgentTokens>& tokens) {
    AgentTokenRefresher::TokenVault vault;
    vault.read = [&tokens](QString agentId) -> QCoro::Task<std::optional<AgentTokens>> {
        co_return tokens.contains(agentId) ? std::optional<AgentTokens>(tokens.value(agentId)) : std::nullopt;
    };
    vault.write = [&tokens](QString agentId, AgentTokens value) -> QCoro::Task<void> {
        tokens.insert(agentId, value);
        co_return;
    };
    return vault;
}

}  // namespace ostrel::test
