#pragma once

// One store per table over the current user's database. Each yields null while there is no
// database (signed out, opening, or network-only), so callers skip the local cache then, and a
// new store whenever the database changes.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class ChatListCacheRepository;
class FriendsCacheRepository;
class UserProfileCacheRepository;
class ReactionRepository;
class RecallTombstoneRepository;
class RecallNoticeRepository;

extern const Provider<std::shared_ptr<ChatListCacheRepository>> chatListCacheRepositoryProvider;
extern const Provider<std::shared_ptr<FriendsCacheRepository>> friendsCacheRepositoryProvider;
extern const Provider<std::shared_ptr<UserProfileCacheRepository>> userProfileCacheRepositoryProvider;
extern const Provider<std::shared_ptr<ReactionRepository>> reactionRepositoryProvider;
extern const Provider<std::shared_ptr<RecallTombstoneRepository>> recallTombstoneRepositoryProvider;
extern const Provider<std::shared_ptr<RecallNoticeRepository>> recallNoticeRepositoryProvider;

}  // namespace ostrel
