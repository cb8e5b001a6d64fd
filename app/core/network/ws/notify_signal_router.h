#pragma once

#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Turns a "notify.signal" into reloads of the state it concerns.
class NotifySignalRouter {
public:
    struct Actions {
        std::function<void()> reloadFriends;
        std::function<void()> reloadFriendRequests;
        std::function<void()> reloadMoments;
        std::function<QCoro::Task<void>()> reloadChatList;
        std::function<QCoro::Task<void>(QString chatId)> markChatDeleted;
        std::function<QCoro::Task<void>(QString chatId)> reconcileGroupMembership;
        std::function<void(const QString& userId)> refreshUser;
        std::function<void(const QString& chatId)> invalidateConversation;
        /// Forgets the user's cached key bundles, so the next encrypted send fetches them again.
        std::function<void(const QString& userId)> forgetUserKeys;
    };

    explicit NotifySignalRouter(Actions actions) : m_actions(std::move(actions)) {}

    /// Unknown types do nothing.
    QCoro::Task<void> dispatch(QString entityId, QString type);

private:
    Actions m_actions;
};

/// Wired to the app's reloaders, the chat list and the user cache.
extern const Provider<std::shared_ptr<NotifySignalRouter>> notifySignalRouterProvider;

}  // namespace ostrel
