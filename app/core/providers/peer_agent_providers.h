#pragma once

// Asynchronous look-ups the chat screens share: a user by id, an agent's Glimlet apps and its
// plug-in update notice.
#include "app/core/models/user.h"
#include "app/features/agent/data/agent_repository.h"
#include "app/framework/state/future_provider.h"

#include <QList>
#include <optional>

namespace ostrel {

/// The user from the user cache, fetched when not cached.
extern const FutureProviderFamily<SessionPeer, QString> userPeerProvider;
/// The agent's Glimlet apps; none for an empty id.
extern const FutureProviderFamily<QList<GlimletApp>, QString> agentGlimletProvider;
/// The agent's plug-in update notice; none for an empty id or when the check fails (logged).
extern const FutureProviderFamily<std::optional<AgentPluginUpdate>, QString> agentPluginUpdateProvider;

}  // namespace ostrel
