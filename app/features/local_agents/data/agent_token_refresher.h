#pragma once

// Renews the tokens of agent accounts. The local agent's connection and the machine channel's
// links of the same agent share one instance, so an agent's refresh token is spent once: a second
// caller waits for the refresh under way, and a caller whose pair was renewed meanwhile by someone
// else takes the stored pair instead of spending its stale refresh token (which the service would
// refuse, taking the agent offline).
#include "app/features/local_agents/data/agent_connect_api.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class SecureStore;

class AgentTokenRefresher {
public:
    /// Where an agent's pair is kept; read before and written after every refresh.
    struct TokenVault {
        std::function<QCoro::Task<std::optional<AgentTokens>>(QString agentId)> read;
        std::function<QCoro::Task<void>(QString agentId, AgentTokens tokens)> write;

        /// The agent's entry in the secure store (LocalAgentStore's token keys).
        static TokenVault secureStore(std::shared_ptr<SecureStore> store);
    };
    /// The service's refresh call.
    using RefreshCall = std::function<QCoro::Task<AgentTokens>(QString refreshToken)>;

    AgentTokenRefresher(RefreshCall call, TokenVault vault);

    /// The agent's new pair. `held` is the pair the caller holds. Failures of the service
    /// (AgentConnectException with its code) reach every caller waiting on that refresh, except
    /// that a refusal of a token that was renewed meanwhile gives the stored pair.
    QCoro::Task<AgentTokens> refresh(QString agentId, AgentTokens held);

private:
    struct State;
    static QCoro::Task<AgentTokens> run(std::shared_ptr<State> state, QString agentId, AgentTokens held);
    std::shared_ptr<State> m_state;
};

extern const Provider<std::shared_ptr<AgentTokenRefresher>> agentTokenRefresherProvider;

}  // namespace ostrel
