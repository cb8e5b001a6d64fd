/*
 * Defines four providers that differ only in their store type: each passes storeOverDatabase,
 * instantiated for that type, as its builder. The rule for when a store exists and when it is
 * replaced therefore sits in that one template, and a change to it reaches all four stores.
 */
#include "app/core/providers/message_repository_providers.h"

#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/quarantined_frame_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/store_over_database.h"

namespace ostrel {

const Provider<std::shared_ptr<ChatMessageRepository>> chatMessageRepositoryProvider{
    QStringLiteral("chatMessageRepositoryProvider"), storeOverDatabase<ChatMessageRepository>};
const Provider<std::shared_ptr<ChatCursorRepository>> chatCursorRepositoryProvider{
    QStringLiteral("chatCursorRepositoryProvider"), storeOverDatabase<ChatCursorRepository>};
const Provider<std::shared_ptr<PendingSendStore>> pendingSendStoreProvider{QStringLiteral("pendingSendStoreProvider"),
                                                                           storeOverDatabase<PendingSendStore>};
const Provider<std::shared_ptr<QuarantinedFrameRepository>> quarantinedFrameRepositoryProvider{
    QStringLiteral("quarantinedFrameRepositoryProvider"), storeOverDatabase<QuarantinedFrameRepository>};

}  // namespace ostrel
