#pragma once

// The message, read-cursor, pending-send and quarantine stores over the current user's database.
// Each yields null while there is no database (signed out, opening, or network-only): callers
// then skip persistence. A new store comes with every new database.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ChatMessageRepository;
class ChatCursorRepository;
class PendingSendStore;
class QuarantinedFrameRepository;

extern const Provider<std::shared_ptr<ChatMessageRepository>> chatMessageRepositoryProvider;
extern const Provider<std::shared_ptr<ChatCursorRepository>> chatCursorRepositoryProvider;
extern const Provider<std::shared_ptr<PendingSendStore>> pendingSendStoreProvider;
extern const Provider<std::shared_ptr<QuarantinedFrameRepository>> quarantinedFrameRepositoryProvider;

}  // namespace ostrel
