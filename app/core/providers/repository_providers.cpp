/*
 * Defines six repository providers from one function template, storeOverDatabase, so they treat a
 * missing or replaced database alike and differ just in store type and name. A further store needs
 * its declaration in the header, its include here and one more definition of this form.
 */
#include "app/core/providers/repository_providers.h"

#include "app/core/db/chat_list_cache_repository.h"
#include "app/core/db/friends_cache_repository.h"
#include "app/core/db/reaction_repository.h"
#include "app/core/db/recall_notice_repository.h"
#include "app/core/db/recall_tombstone_repository.h"
#include "app/core/db/user_profile_cache_repository.h"
#include "app/core/providers/store_over_database.h"

namespace ostrel {

// The template instance is passed as the builder and not called here; it runs later, when the
// provider is built, with that provider's Ref.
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
