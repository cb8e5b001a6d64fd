#include "app/core/providers/repository_providers.h"

#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/friends_cache_repository.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/db/user_profile_cache_repository.h"
#include "app/core/providers/app_database_provider.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

namespace {

/// A store over the current database with the container's clock, or null without a database.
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

const Provider<std::shared_ptr<ChatListCacheRepository>> chatListCacheRepositoryProvider{
    QStringLiteral("chatListCacheRepositoryProvider"), storeOverDatabase<ChatListCacheRepository>};
const Provider<std::shared_ptr<FriendsCacheRepository>> friendsCacheRepositoryProvider{
    QStringLiteral("friendsCacheRepositoryProvider"), storeOverDatabase<FriendsCacheRepository>};
const Provider<std::shared_ptr<UserProfileCacheRepository>> userProfileCacheRepositoryProvider{
    QStringLiteral("userProfileCacheRepositoryProvider"), storeOverDatabase<UserProfileCacheRepository>};
const Provider<std::shared_ptr<ReactionRepository>> reactionRepositoryProvider{
    QStringLiteral("reactionRepositoryProvider"), storeOverDatabase<ReactionRepository>};
const Provider<std::shared_ptr<RecallTombstoneRepository>> recallTombstoneRepositoryProvider{
    QStringLiteral("recallTombstoneRepositoryProvider"), storeOverDatabase<RecallTombstoneRepository>};
const Provider<std::shared_ptr<RecallNoticeRepository>> recallNoticeRepositoryProvider{
    QStringLiteral("recallNoticeRepositoryProvider"), storeOverDatabase<RecallNoticeRepository>};

}  // namespace ostrel
