/*
 * Restores the session first, because the user id it yields decides which cached entries to drop,
 * and reloads the chat list last, once those entries are gone.
 */
#include "app/features/settings/logic/own_profile_refresh.h"

#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/peer_agent_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/framework/state/providers.h"

namespace ostrel {

QCoro::Task<void> refreshOwnProfileEverywhere(ProviderContainer& container) {
    ProviderContainer* owner = &container;
    QCoro::Task<void> restoring = owner->read(authProvider).restoreAuth();
    co_await std::move(restoring);
    // The container may be disposed of during the wait, and nothing more is read from it then.
    if (owner->isDisposed()) co_return;
    const std::optional<User> user = owner->read(authProvider).state().user;
    const QString userId = user ? user->id : QString();
    // Without a signed-in user there is no id to drop entries for, but the chat list is still
    // reloaded.
    if (!userId.isEmpty()) {
        owner->invalidate(userProfileProvider(userId));
        if (const std::shared_ptr<UserCache> cache = *owner->read(userCacheProvider)) cache->invalidate(userId);
        owner->invalidate(userPeerProvider(userId));
    }
    QCoro::Task<void> reloading = owner->read(chatListProvider).load();
    co_await std::move(reloading);
}

}  // namespace ostrel
