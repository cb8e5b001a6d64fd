#pragma once

// In-memory state the chat screens share (nothing of it is stored).
#include "app/core/models/message.h"
#include "app/framework/state/state_provider.h"

#include <QString>
#include <optional>

namespace ostrel {

/// The id of the chat shown on screen; none while no chat is open.
extern const StateProvider<std::optional<QString>> activeChatProvider;

/// Per chat id: the message the composer is replying to; none at first. Dropped when no screen
/// watches it.
extern const StateProviderFamily<std::optional<Message>, QString> chatReplyDraftProvider;

}  // namespace ostrel
