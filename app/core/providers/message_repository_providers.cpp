#include "app/core/providers/message_repository_providers.h"

#include "app/core/db/message_repository.h"
#include "app/core/db/pending_send_store.h"
#include "app/core/db/quarantined_frame_repository.h"
#include "app/core/db/read_cursor_repository.h"
#include "app/core/providers/app_database_provider.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

template <typename Store>
std::shared_ptr<Store> storeOverDatabase(Ref& ref) {
    DatabaseHandle db = currentDatabase(ref.watch(appDatabaseProvider));
    if (!db) return nullptr;
    if constexpr (std::is_constructible_v<Store, DatabaseHandle, std::shared_ptr<const Clock>>) {
        return std::make_shared<Store>(std::move(db), *ref.watch(clockProvider));
    } else {
        return std::make_shared<Store>(std::move(db));
    }
}

}  // namespace

const Provider<std::shared_ptr<ChatMessageRepository>> chatMessageRepositoryProvider{
    QStringLiteral("chatMessageRepositoryProvider"), storeOverDatabase<ChatMessageRepository>};
const Provider<std::shared_ptr<ChatCursorRepository>> chatCursorRepositoryProvider{
    QStringLiteral("chatCursorRepositoryProvider"), storeOverDatabase<ChatCursorRepository>};
const Provider<std::shared_ptr<PendingSendStore>> pendingSendStoreProvider{QStringLiteral("pendingSendStoreProvider"),
                                                                           storeOverDatabase<PendingSendStore>};
const Provider<std::shared_ptr<QuarantinedFrameRepository>> quarantinedFrameRepositoryProvider{
    QStringLiteral("quarantinedFrameRepositoryProvider"), storeOverDatabase<QuarantinedFrameRepository>};

}  // namespace ostrel
