/*
 * Keeps the ids of users with an outgoing request, filled by a fetch and extended by mark(). The
 * provider builds the notifier, starts the first load and then listens to the friend list, loading
 * again when the ids in it differ from those last seen. The fetch runs in a static coroutine that
 * checks an alive token before it touches the notifier.
 */
#include "app/features/contacts/logic/sent_friend_requests_notifier.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QDebug>
#include <optional>

namespace ostrel {

SentFriendRequestsNotifier::SentFriendRequestsNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository)
    : Notifier(std::move(ref)), m_repository(std::move(repository)) {}

QCoro::Task<void> SentFriendRequestsNotifier::load() {
    // Gives the caller an already trivial task to await, so a null repository needs no special
    // case there.
    if (!m_repository) return []() -> QCoro::Task<void> { co_return; }();
    return refresh(this, aliveToken(), m_repository);
}

void SentFriendRequestsNotifier::mark(const QString& userId) {
    if (userId.isEmpty() || state().contains(userId)) return;
    QSet<QString> next = takeState();
    next.insert(userId);
    setState(std::move(next));
}

// Static because the notifier may be destroyed while the fetch is suspended: token and repository
// live in the coroutine frame, and self is used only after the alive check.
QCoro::Task<void> SentFriendRequestsNotifier::refresh(SentFriendRequestsNotifier* self, AliveToken alive,
                                                      std::shared_ptr<FriendsRepository> repository) {
    QList<FriendRequest> outgoing;
    try {
        auto fetching = repository->fetchOutgoingRequests();
        outgoing = co_await std::move(fetching);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("[friends] outgoing-pending refresh failed: %1")
                                  .arg(describeException(std::current_exception()));
        co_return;
    }
    if (!alive) co_return;
    QSet<QString> recipients;
    for (const FriendRequest& request : outgoing) {
        // Several requests to one user collapse in the set, and empty ids are left out just as in
        // mark().
        if (!request.toUserId.isEmpty()) recipients.insert(request.toUserId);
    }
    self->setState(std::move(recipients));
}

namespace {

// Nullopt means there is no list value, an empty set means a list without friends. The listener
// ignores the first and compares the second.
std::optional<QSet<QString>> friendIdsOf(const FriendListState& state) {
    const auto list = state.valueOrNull();
    if (!list) return std::nullopt;
    QSet<QString> ids;
    ids.reserve(list->size());
    for (const Friendship& f : *list) ids.insert(f.id);
    return ids;
}

}  // namespace

const NotifierProvider<SentFriendRequestsNotifier> sentFriendRequestsProvider{
    QStringLiteral("sentFriendRequestsProvider"), [](Ref& ref) {
        std::shared_ptr<FriendsRepository> repository;
        if (!ref.watch(currentUserIdProvider)->isEmpty()) repository = *ref.watch(friendsRepositoryProvider);
        auto notifier = std::make_unique<SentFriendRequestsNotifier>(ref, repository);
        if (!repository) return notifier;
        fireAndForget(notifier->load(), QStringLiteral("sent friend requests load"));
        // Someone joining or leaving the friend list may have answered one of the user's requests;
        // a reload that only changed names or remarks leaves the set alone.
        auto seenIds = std::make_shared<std::optional<QSet<QString>>>(friendIdsOf(ref.read(friendsProvider).state()));
        SentFriendRequestsNotifier* sent = notifier.get();
        AliveToken alive = notifier->aliveToken();
        ref.listen(friendsProvider, [seenIds, sent, alive](FriendListNotifier& friends) {
            std::optional<QSet<QString>> ids = friendIdsOf(friends.state());
            if (!ids || !alive) return;
            // With {a, b} seen, a renamed b gives equal sets and no load, while {a, b, c} triggers
            // one. If no list had been seen before, the first one counts as a change.
            const bool unchanged = *seenIds && **seenIds == *ids;
            *seenIds = std::move(ids);
            if (!unchanged) fireAndForget(sent->load(), QStringLiteral("sent friend requests reload"));
        });
        return notifier;
    }};

}  // namespace ostrel
