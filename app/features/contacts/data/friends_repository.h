#pragma once

// The client of the service's friendship routes that the friend list and the incoming friend
// requests are loaded from. Failures (ApiException, TransportException, a FormatException for a
// malformed element) reach the caller unchanged.
#include "app/core/models/friendship.h"
#include "app/features/contacts/data/friend_request.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class FriendsRepository {
public:
    explicit FriendsRepository(std::shared_ptr<ApiClient> api);

    /// The friends in the service's order.
    QCoro::Task<QList<Friendship>> fetchFriends();
    QCoro::Task<QList<FriendRequest>> fetchRequests();
    /// The user's own name for a friend; an empty remark removes it.
    QCoro::Task<void> setRemark(QString friendId, QString remark);

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Rebuilt with the REST client (a new one for each signed-in user).
extern const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider;

}  // namespace ostrel
