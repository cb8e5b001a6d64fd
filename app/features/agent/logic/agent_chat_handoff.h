#pragma once

// Hand-offs the agent pages share: into an agent's chat after it was paired or created, the
// refresh of an agent's cached profile after its owner edited it, and a connect code's expiry.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/json/json_fwd.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace ostrel {

class ProviderContainer;

/// Closes `popCount` pages over `page` (fewer when there are fewer), reloads the chat and friend
/// lists in the background, marks the agent as recently paired and shows its chat: in the wide
/// layout the chats tab with the chat selected, else the chat route. An empty conversation id only
/// shows the chats. Every query value is percent-encoded.
void finishAndOpenChat(PageContext page, const QString& agentName, const QString& agentId, int popCount,
                       ProviderContainer& container, const QString& conversationId);

/// After an edit of an agent's profile: reloads the friends in the background, puts the new name
/// and avatar (when given; an empty avatar is given too) into the user cache and makes open pages
/// reload the agent's profile.
void refreshAgentUserCaches(ProviderContainer& container, const std::optional<QString>& avatarUrl,
                            const std::optional<QString>& nickname, const QString& userId);

/// A connect code's "expires_at": a number or a string of digits is seconds since the epoch,
/// other text an ISO-8601 instant (in local time); `fallback` for anything else and for "".
QDateTime parseExpiresAt(const Json& value, const QDateTime& fallback);

/// `text` percent-encoded as one URI component, as chat route queries carry their values.
QString encodeQueryValue(const QString& text);

}  // namespace ostrel
