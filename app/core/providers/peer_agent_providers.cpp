/*
 * Looks up a user, an agent's apps and an agent's update notice by id, through coroutines that
 * take a cache or repository from the container and await one call on it. They differ in how they
 * treat absence: a missing user cache is an error, while a missing agent repository or an empty
 * agent id gives an empty result. The update check goes further and turns a failed request into no
 * notice.
 */
#include "app/core/providers/peer_agent_providers.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/framework/logging/logger.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid while
// the fetch is suspended.
QCoro::Task<SessionPeer> fetchPeer(Ref ref, QString userId) {
    const std::shared_ptr<UserCache> cache = *ref.watch(userCacheProvider);
    if (!cache) throw AppException(QStringLiteral("no user cache"));
    auto fetching = cache->getOrFetch(userId);
    co_return co_await std::move(fetching);
}

QCoro::Task<QList<GlimletApp>> fetchGlimlets(Ref ref, QString agentId) {
    // Tested before the repository is watched, so an empty id sends no request and depends on
    // nothing.
    if (agentId.isEmpty()) co_return QList<GlimletApp>{};
    const std::shared_ptr<AgentRepository> agents = *ref.watch(agentRepositoryProvider);
    if (!agents) co_return QList<GlimletApp>{};
    auto fetching = agents->getAgentGlimlet(agentId);
    co_return co_await std::move(fetching);
}

QCoro::Task<std::optional<AgentPluginUpdate>> fetchPluginUpdate(Ref ref, QString agentId) {
    if (agentId.isEmpty()) co_return std::nullopt;
    const std::shared_ptr<AgentRepository> agents = *ref.watch(agentRepositoryProvider);
    if (!agents) co_return std::nullopt;
    // The try block spans both the call and the await, so a failure in starting the check and one
    // arriving later end in the same log line.
    try {
        auto fetching = agents->getPluginUpdate(agentId);
        co_return co_await std::move(fetching);
    } catch (...) {
        static const Logger log(QStringLiteral("chat"));
        log.w(QStringLiteral("[plugin_update] check failed for ") + agentId + QStringLiteral(": ") +
              describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

}  // namespace

const FutureProviderFamily<SessionPeer, QString> userPeerProvider{QStringLiteral("userPeerProvider"), fetchPeer};

const FutureProviderFamily<QList<GlimletApp>, QString> agentGlimletProvider{QStringLiteral("agentGlimletProvider"),
                                                                            fetchGlimlets};

// Auto-disposed, unlike the other two: a result, including the empty one left by a failed check,
// is dropped once unwatched, and a later watch checks again.
const FutureProviderFamily<std::optional<AgentPluginUpdate>, QString> agentPluginUpdateProvider{
    QStringLiteral("agentPluginUpdateProvider"), fetchPluginUpdate, ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
