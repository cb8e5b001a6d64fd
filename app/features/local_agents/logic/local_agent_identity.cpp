/*
 * Picks an agent's display name: a non-empty profile nickname wins, and a missing profile or an
 * empty one falls back to the binding's nickname.
 */
#include "app/features/local_agents/logic/local_agent_identity.h"

namespace ostrel {

QString localAgentDisplayNameOf(const std::optional<SessionPeer>& profile, const QString& fallback) {
    if (profile && !profile->nickname.isEmpty()) return profile->nickname;
    return fallback;
}

QString localAgentDisplayName(const std::optional<SessionPeer>& profile, const LocalAgentBinding& binding) {
    return localAgentDisplayNameOf(profile, binding.nickname);
}

}  // namespace ostrel
