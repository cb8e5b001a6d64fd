#pragma once

// The signed-in user's friend list (shown from the local cache at once, then refreshed from the
// service) and the friend requests waiting for the user. Both are rebuilt for every signed-in
// user; built while nobody is signed in they stay loading and start no request.
#include "app/core/models/friendship.h"
#include "app/features/contacts/data/friend_request.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/framework/state/async_value.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QSet>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class FriendsCacheRepository;
class FriendsRepository;

using FriendListState = AsyncValue<QList<Friendship>>;
using FriendRequestListState = AsyncValue<QList<FriendRequest>>;

/// How sending a friend request ended: the service took it, the network failed (worth trying
/// again), or the service or the connection refused it (trying again gives the same answer).
enum class SendRequestOutcome { sent, networkError, rejected };

/// The outcome of a send that failed with `failure`.
SendRequestOutcome sendRequestOutcomeFor(std::exception_ptr failure);

class FriendListNotifier final : public Notifier<FriendListState>, public FriendsNotifier {
public:
    /// Forgets what is cached of a user's profile, so names and avatars shown elsewhere are
    /// fetched again.
    using ProfileExpiry = std::function<void(const QString& userId)>;

    /// Reads the cache at once when there is one. `repository` is null while nobody is signed in.
    FriendListNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository,
                       std::shared_ptr<FriendsCacheRepository> cache, ProfileExpiry expireProfile);

    std::optional<QList<Friendship>> friends() const override;
    std::optional<QList<Friendship>> visibleFriends() const override;
    /// Never throws; a failure keeps the list shown so far next to the error.
    QCoro::Task<void> load() override;

private:
    static QCoro::Task<void> hydrate(FriendListNotifier* self, AliveToken alive,
                                     std::shared_ptr<FriendsCacheRepository> cache);
    static QCoro::Task<void> refresh(FriendListNotifier* self, AliveToken alive,
                                     std::shared_ptr<FriendsRepository> repository,
                                     std::shared_ptr<FriendsCacheRepository> cache, ProfileExpiry expireProfile);
    void publish(FriendListState next);

    std::shared_ptr<FriendsRepository> m_repository;
    std::shared_ptr<FriendsCacheRepository> m_cache;
    ProfileExpiry m_expireProfile;
};

class IncomingFriendRequestsNotifier final : public Notifier<FriendRequestListState>, public FriendRequestsNotifier {
public:
    IncomingFriendRequestsNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository);

    /// Never throws; a failure keeps the requests shown so far next to the error.
    QCoro::Task<void> load() override;
    /// True when the service took the answer; the list is reloaded before it returns. Never
    /// throws; the friend list is the caller's to reload.
    QCoro::Task<bool> accept(QString requestId);
    QCoro::Task<bool> reject(QString requestId);
    /// Changes no state; never throws.
    QCoro::Task<SendRequestOutcome> sendRequest(QString userId, QString greeting);

private:
    static QCoro::Task<void> refresh(IncomingFriendRequestsNotifier* self, AliveToken alive,
                                     std::shared_ptr<FriendsRepository> repository);
    static QCoro::Task<bool> answer(IncomingFriendRequestsNotifier* self, AliveToken alive,
                                    std::shared_ptr<FriendsRepository> repository, QString requestId, bool accepting);

    std::shared_ptr<FriendsRepository> m_repository;
};

/// The friends without blocked users, in the list's order.
QList<Friendship> withoutBlockedFriends(const QList<Friendship>& friends, const QSet<QString>& blocked);
/// The requests whose sender is not blocked, in the list's order.
QList<FriendRequest> withoutBlockedRequests(const QList<FriendRequest>& requests, const QSet<QString>& blocked);

extern const NotifierProvider<FriendListNotifier> friendsProvider;
/// friendsProvider's state with the blocked users left out of its list.
extern const Provider<FriendListState> visibleFriendsProvider;
extern const NotifierProvider<IncomingFriendRequestsNotifier> friendRequestsProvider;
/// friendRequestsProvider's state without the requests of blocked users; the rail's badge counts it.
extern const Provider<FriendRequestListState> visibleFriendRequestsProvider;

/// Points the realtime reloaders, forwarding and the side rail's friend request count at these
/// notifiers (for the application entry).
std::vector<Override> friendsOverrides();

}  // namespace ostrel
