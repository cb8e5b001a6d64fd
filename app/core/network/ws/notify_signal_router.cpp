#include "app/core/network/ws/notify_signal_router.h"

#include "app/core/crypto/bundle_fetcher.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/encryption_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/features/chat/data/encrypted_envelope_builder.h"
#include "app/features/chat/data/encrypted_envelope_builder_provider.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"

#include <QDebug>

namespace ostrel {

namespace {

void call(const std::function<void()>& fn) {
    if (fn) fn();
}

// Learning the user again tells everything that keeps the user's name, the chat list's rows
// included, also those no page is showing now.
QCoro::Task<void> relearnUser(std::shared_ptr<UserCache> cache, QString userId) {
    try {
        auto fetching = cache->getOrFetch(userId);
        co_await std::move(fetching);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[notify] fetching the changed user %1 failed: %2")
                                  .arg(userId, describeException(std::current_exception()));
    }
}

}  // namespace

QCoro::Task<void> NotifySignalRouter::dispatch(QString entityId, QString type) {
    const Actions actions = m_actions;  // the router may be replaced while a reload is awaited
    const auto refreshUser = [&] {
        if (actions.refreshUser && !entityId.isEmpty()) actions.refreshUser(entityId);
    };
    const auto invalidate = [&] {
        if (actions.invalidateConversation) actions.invalidateConversation(entityId);
    };
    if (type == QLatin1String("friend.added")) {
        call(actions.reloadFriends);
        // A friendship made by both sides asking settles the request waiting for this user too.
        call(actions.reloadFriendRequests);
    } else if (type == QLatin1String("friend.profile_updated")) {
        call(actions.reloadFriends);
        refreshUser();
    } else if (type == QLatin1String("user.profile_updated")) {
        refreshUser();
    } else if (type == QLatin1String("user.keys_updated")) {
        // A device of that user published keys: without this a send within the bundle cache's
        // lifetime would leave the new device out.
        if (actions.forgetUserKeys && !entityId.isEmpty()) actions.forgetUserKeys(entityId);
    } else if (type == QLatin1String("friend.removed")) {
        call(actions.reloadFriends);
        if (actions.reloadChatList) {
            auto task = actions.reloadChatList();
            co_await std::move(task);
        }
    } else if (type == QLatin1String("friend.request")) {
        call(actions.reloadFriendRequests);
    } else if (type == QLatin1String("conversation.member_left") ||
               type == QLatin1String("conversation.owner_transferred") ||
               type == QLatin1String("conversation.member_added")) {
        invalidate();
    } else if (type == QLatin1String("conversation.member_removed")) {
        invalidate();
        if (actions.reconcileGroupMembership) {
            auto task = actions.reconcileGroupMembership(entityId);
            co_await std::move(task);
        }
    } else if (type == QLatin1String("conversation.dissolved")) {
        if (actions.markChatDeleted) {
            auto task = actions.markChatDeleted(entityId);
            co_await std::move(task);
        }
        if (actions.reloadChatList) {
            auto task = actions.reloadChatList();
            co_await std::move(task);
        }
    } else if (type == QLatin1String("moment.comment.created") || type == QLatin1String("moment.comment.replied") ||
               type == QLatin1String("moment.comment.deleted")) {
        call(actions.reloadMoments);
    }
}

const Provider<std::shared_ptr<NotifySignalRouter>> notifySignalRouterProvider{
    QStringLiteral("notifySignalRouterProvider"), [](Ref& ref) {
        NotifySignalRouter::Actions actions;
        // Read at use: the entry installs the real reloaders after this router may have been built.
        actions.reloadFriends = [ref] { (*ref.read(friendsReloaderProvider))(); };
        actions.reloadFriendRequests = [ref] { (*ref.read(friendRequestsReloaderProvider))(); };
        actions.reloadMoments = [ref] { (*ref.read(momentsFeedReloaderProvider))(); };
        actions.reloadChatList = [ref]() -> QCoro::Task<void> { return (*ref.read(chatListInboundSinkProvider))->load(); };
        actions.markChatDeleted = [ref](QString chatId) -> QCoro::Task<void> {
            return (*ref.read(chatListInboundSinkProvider))->markChatDeleted(std::move(chatId));
        };
        actions.reconcileGroupMembership = [ref](QString chatId) -> QCoro::Task<void> {
            return (*ref.read(chatListInboundSinkProvider))->reconcileGroupMembership(std::move(chatId));
        };
        actions.refreshUser = [ref](const QString& userId) {
            if (const auto cache = *ref.read(userCacheProvider)) {
                cache->expireProfile(userId);
                cache->invalidate(userId);
                fireAndForget(relearnUser(cache, userId), QStringLiteral("notify.relearnUser"));
            }
            ref.invalidate(userProfileProvider(userId));
            // The user's own profile changed on another device: the session's copy, which the
            // rail and the profile editor show, is read again as well.
            AuthNotifier& auth = ref.read(authProvider);
            if (auth.state().user && auth.state().user->id == userId)
                fireAndForget(auth.refreshUser(), QStringLiteral("notify.ownProfile"));
        };
        actions.invalidateConversation = [ref](const QString& chatId) { (*ref.read(conversationInvalidatorProvider))(chatId); };
        actions.forgetUserKeys = [ref](const QString& userId) {
            if (const auto bundles = *ref.read(bundleFetcherProvider)) bundles->invalidate(userId);
            if (const auto builder = ref.read(encryptedEnvelopeBuilderAsyncProvider).valueOrNull(); builder && *builder)
                (*builder)->forgetBundles(userId);
        };
        return std::make_shared<NotifySignalRouter>(std::move(actions));
    }};

}  // namespace ostrel
