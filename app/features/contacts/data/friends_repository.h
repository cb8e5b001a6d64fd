#pragma once

// The client of the service's friendship routes: the friend list, incoming and outgoing requests,
// the user search, and the calls that change the friend graph. Failures (ApiException,
// TransportException, a FormatException for a malformed element) reach the caller unchanged, except
// setRemark's, which reads the service's message out of an HTTP error answer. Ids travel as single
// path segments, so an id holding "/", "?" or ".." can never reach another route.
#include "app/core/models/friendship.h"
#include "app/features/contacts/data/friend_request.h"
#include "app/features/contacts/data/search_result.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ApiClient;

class FriendsRepository {
public:
    static constexpr int searchLimit = 20;

    explicit FriendsRepository(std::shared_ptr<ApiClient> api);
    virtual ~FriendsRepository() = default;

    /// The friends in the service's order.
    virtual QCoro::Task<QList<Friendship>> fetchFriends();
    /// The requests waiting for the user.
    virtual QCoro::Task<QList<FriendRequest>> fetchRequests();
    /// The user's own requests still waiting for an answer.
    virtual QCoro::Task<QList<FriendRequest>> fetchOutgoingRequests();
    /// At most `searchLimit` hits; the query goes out as typed (not trimmed).
    virtual QCoro::Task<QList<SearchResult>> searchUsers(QString query);
    /// Retried by the client on transport failures: the service accepts the same request twice.
    virtual QCoro::Task<void> sendRequest(QString userId, QString greeting);
    virtual QCoro::Task<void> acceptRequest(QString requestId);
    virtual QCoro::Task<void> rejectRequest(QString requestId);
    virtual QCoro::Task<void> deleteFriend(QString friendId);
    /// The user's own name for a friend; an empty remark removes it. An HTTP error answer whose
    /// body is an envelope with a string "msg" throws ApiException with that message and code.
    virtual QCoro::Task<void> setRemark(QString friendId, QString remark);

private:
    std::shared_ptr<ApiClient> m_api;
};

/// Rebuilt with the REST client (a new one for each signed-in user).
extern const Provider<std::shared_ptr<FriendsRepository>> friendsRepositoryProvider;

}  // namespace ostrel
