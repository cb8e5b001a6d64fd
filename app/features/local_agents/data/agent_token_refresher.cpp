/*
 * Hands out renewed token pairs per agent, making sure that concurrent callers share one service
 * call. refresh() either joins the entry for the agent in the shared State or registers a new one
 * and drives run(), which reads the vault, calls the service and writes the vault back. The entry
 * leaves the map before its waiters are told the outcome. The provider at the end binds the call
 * to the agent connect API and the vault to the secure store.
 */
#include "app/features/local_agents/data/agent_token_refresher.h"

#include "app/core/network/secure_store/secure_store.h"
#include "app/framework/async/shared_completion.h"
#include "app/core/providers/session_providers.h"
#include "app/core/services/local_agent/local_agent_store.h"
#include "app/features/local_agents/data/agent_connect_api_provider.h"
#include "app/framework/state/providers.h"

namespace ostrel {

// Held through a shared_ptr that each refresh copies, so a suspended refresh can finish after the
// refresher itself is destroyed.
struct AgentTokenRefresher::State {
    RefreshCall call;
    TokenVault vault;
    /// The refresh under way per agent id.
    QHash<QString, SharedCompletion<AgentTokens>> running;
};

AgentTokenRefresher::TokenVault AgentTokenRefresher::TokenVault::secureStore(std::shared_ptr<SecureStore> store) {
    TokenVault vault;
    vault.read = [store](QString agentId) -> QCoro::Task<std::optional<AgentTokens>> {
        auto readingAccess = store->read(LocalAgentStore::accessTokenKey(agentId));
        const std::optional<QString> access = co_await std::move(readingAccess);
        auto readingRefresh = store->read(LocalAgentStore::refreshTokenKey(agentId));
        const std::optional<QString> refresh = co_await std::move(readingRefresh);
        // Half a pair counts as none, because a refresh token without its access token could not
        // be returned as a usable AgentTokens.
        if (!access || !refresh) co_return std::nullopt;
        co_return AgentTokens{*access, *refresh};
    };
    vault.write = [store](QString agentId, AgentTokens tokens) -> QCoro::Task<void> {
        auto writingAccess = store->write(LocalAgentStore::accessTokenKey(agentId), tokens.accessToken);
        co_await std::move(writingAccess);
        auto writingRefresh = store->write(LocalAgentStore::refreshTokenKey(agentId), tokens.refreshToken);
        co_await std::move(writingRefresh);
    };
    return vault;
}

AgentTokenRefresher::AgentTokenRefresher(RefreshCall call, TokenVault vault) : m_state(std::make_shared<State>()) {
    m_state->call = std::move(call);
    m_state->vault = std::move(vault);
}

QCoro::Task<AgentTokens> AgentTokenRefresher::refresh(QString agentId, AgentTokens held) {
    const std::shared_ptr<State> state = m_state;
    // The map is looked up and filled without a suspension in between, so a second call on the
    // same thread cannot slip past the entry. A caller that joins gets the runner's result
    // whatever pair it holds itself.
    if (const auto running = state->running.constFind(agentId); running != state->running.cend()) {
        // Copied out, since the entry is removed while this caller is suspended and the iterator
        // would no longer be valid.
        SharedCompletion<AgentTokens> done = *running;
        auto waiting = done.wait();
        co_return co_await waiting;
    }
    SharedCompletion<AgentTokens> done;
    state->running.insert(agentId, done);
    try {
        auto running = run(state, agentId, std::move(held));
        AgentTokens tokens = co_await std::move(running);
        // Removed before resolve, so that a waiter which resumes and calls refresh again starts a
        // new one instead of joining the finished one.
        state->running.remove(agentId);
        done.resolve(tokens);
        co_return tokens;
    } catch (...) {
        state->running.remove(agentId);
        done.reject(std::current_exception());
        throw;
    }
}

// Takes the state by value: the closures in call and vault must outlive the coroutines they start,
// which still read their captures after suspending.
QCoro::Task<AgentTokens> AgentTokenRefresher::run(std::shared_ptr<State> state, QString agentId, AgentTokens held) {
    auto reading = state->vault.read(agentId);
    const std::optional<AgentTokens> stored = co_await std::move(reading);
    // With "A" held and "B" stored, "B" is returned and no service call is made. An empty stored
    // token does not count as a renewal.
    if (stored && !stored->refreshToken.isEmpty() && stored->refreshToken != held.refreshToken) co_return *stored;
    try {
        auto calling = state->call(held.refreshToken);
        AgentTokens fresh = co_await std::move(calling);
        auto writing = state->vault.write(agentId, fresh);
        co_await std::move(writing);
        co_return fresh;
    } catch (const AgentConnectException& error) {
        // Code 10003 leaves the handler normally because co_await is not allowed inside a catch
        // block; the second read has to follow it.
        if (error.code() != 10003) throw;
    }
    // "Refresh token already used": another holder of the account may have renewed it while this
    // call was on its way.
    auto rereading = state->vault.read(agentId);
    const std::optional<AgentTokens> now = co_await std::move(rereading);
    if (now && !now->refreshToken.isEmpty() && now->refreshToken != held.refreshToken) co_return *now;
    // The store still has the held token, an empty one or none, so the refusal stands and keeps
    // its code for the callers.
    throw AgentConnectException(QStringLiteral("the refresh token was already used"), 10003);
}

const Provider<std::shared_ptr<AgentTokenRefresher>> agentTokenRefresherProvider{
    QStringLiteral("agentTokenRefresherProvider"), [](Ref& ref) {
        const std::shared_ptr<AgentConnectApi> api = *ref.watch(agentConnectApiProvider);
        return std::make_shared<AgentTokenRefresher>(
            [api](QString refreshToken) { return api->refresh(std::move(refreshToken)); },
            AgentTokenRefresher::TokenVault::secureStore(*ref.watch(secureStoreProvider)));
    }};

}  // namespace ostrel
