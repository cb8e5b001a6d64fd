#pragma once

#include "app/core/models/user.h"
#include "app/core/services/local_agent/local_agent_store.h"

#include <QString>
#include <optional>

namespace ostrel {

/// The profile's name when there is a profile with a name, else `fallback`.
QString localAgentDisplayNameOf(const std::optional<SessionPeer>& profile, const QString& fallback);

/// The name shown for an agent: its account's profile name, else the binding's nickname.
QString localAgentDisplayName(const std::optional<SessionPeer>& profile, const LocalAgentBinding& binding);

}  // namespace ostrel
