#pragma once

// Whether a chat offers Glimlet apps, and whether an agent in it is working on a reply.
#include "app/core/models/user.h"
#include "app/framework/state/family.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <optional>

namespace ostrel {

/// True when the peer is bound to a third-party agent or the agent has Glimlet apps.
template <typename Apps>
bool conversationHasGlimlet(const std::optional<UserProfile>& peerProfile, const Apps& glimletApps) {
    return (peerProfile && !peerProfile->thirdPartyAgentId.isEmpty()) || !glimletApps.isEmpty();
}

/// Whether the typing map holds an unexpired entry ("<chat id>::<user id>" -> expiry) for the chat.
bool chatHasTypingEntry(const QHash<QString, qint64>& typingEntries, const QString& chatId, qint64 nowMs);

/// Keyed by chat id: someone in the chat is typing, or one of its replies is still streaming.
extern const ProviderFamily<bool, QString> agentThinkingProvider;

}  // namespace ostrel
