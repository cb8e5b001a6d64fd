/*
 * Fetches the friend list and the incoming friend requests, keeps each as async state and derives
 * block-filtered views from them. For friends, a cache read and a service fetch run side by side:
 * cached rows fill in only while no list is there, and a successful fetch replaces them, expires
 * the friends' profiles and rewrites the cache. The coroutines are static and own copies of what
 * they need, since the notifier may be gone when they resume; they touch self after an await only
 * once the AliveToken has been tested. The overrides at the end connect reloaders, badge and
 * forwarding to this state.
 */
#include "app/features/contacts/logic/friends_notifier.h"

#include "app/core/db/friends_cache_repository.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"

#include <QDebug>
#include <QSet>

namespace ostrel {

namespace {

void printFriendsFailure(const QString& what, std::exception_ptr error) {
    qDebug().noquote() << QStringLiteral("[friends] %1 failed: %2").arg(what, describeException(error));
}

// Runs detached from the load that started it, so it handles its own failure: the error is logged
// and the list already published is unaffected. The shared pointer parameter keeps the repository
// alive until the write ends.
QCoro::Task<void> replaceCachedFriends(std::shared_ptr<FriendsCacheRepository> cache, QList<Friendship> friends) {
    try {
        auto replacing = cache->replaceAll(std::move(friends));
        co_await std::move(replacing);
    } catch (...) {
        printFriendsFailure(QStringLiteral("cache replaceAll"), std::current_exception());
    }
}

// Needs no AliveToken because it works on its parameters alone and never touches the notifier.
// With no repository the outcome is rejected, as trying again would not help while nobody is
// signed in.
QCoro::Task<SendRequestOutcome> sendFriendRequest(std::shared_ptr<FriendsRepository> repository, QString userId,
                                                  QString greeting) {
    if (!repository) co_return SendRequestOutcome::rejected;
    try {
        auto sending = repository->sendRequest(std::move(userId), std::move(greeting));
        co_await std::move(sending);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        printFriendsFailure(QStringLiteral("send request"), failure);
        co_return sendRequestOutcomeFor(failure);
    }
    co_return SendRequestOutcome::sent;
}

}  // namespace

// An empty blocked set returns the list itself, which Qt shares implicitly, so the common case
// copies no elements. Otherwise the sender's id decides, not the id of the request.
QList<FriendRequest> withoutBlockedRequests(const QList<FriendRequest>& requests, const QSet<QString>& blocked) {
    if (blocked.isEmpty()) return requests;
    QList<FriendRequest> visible;
    visible.reserve(requests.size());
    for (const FriendRequest& r : requests) {
        if (!blocked.contains(r.fromUserId)) visible.append(r);
    }
    return visible;
}

// Rethrows the stored exception so that the catch clauses can sort it by type; failure must
// therefore not be null. Whatever is neither an ApiException nor a TransportException ends as
// rejected.
SendRequestOutcome sendRequestOutcomeFor(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException&) {
        // The service refused: already friends, blocked, no such user.
        return SendRequestOutcome::rejected;
    } catch (const TransportException& transport) {
        switch (transport.kind()) {
        case TransportFailureKind::connectionTimeout:
        case TransportFailureKind::sendTimeout:
        case TransportFailureKind::receiveTimeout:
        case TransportFailureKind::connectionError: return SendRequestOutcome::networkError;
        case TransportFailureKind::badCertificate:
        case TransportFailureKind::cancelled: return SendRequestOutcome::rejected;
        case TransportFailureKind::badResponse:
            // Only a server-side status is worth another try: 503 gives networkError, 404 gives
            // rejected. A missing status counts as 0 and so is rejected too.
            return transport.httpStatus().value_or(0) >= 500 ? SendRequestOutcome::networkError
                                                             : SendRequestOutcome::rejected;
        // Socket failures are classified as connection errors above; what is left is not one.
        case TransportFailureKind::unknown: return SendRequestOutcome::rejected;
        }
        // Reached only by a value outside the listed kinds. The switch has no default label, which
        // lets the compiler warn when a new kind is added and not handled.
        return SendRequestOutcome::rejected;
    } catch (...) {
        return SendRequestOutcome::rejected;
    }
}

// Same filter as for requests, but matched on the friend's own id.
QList<Friendship> withoutBlockedFriends(const QList<Friendship>& friends, const QSet<QString>& blocked) {
    if (blocked.isEmpty()) return friends;
    QList<Friendship> visible;
    visible.reserve(friends.size());
    for (const Friendship& f : friends) {
        if (!blocked.contains(f.id)) visible.append(f);
    }
    return visible;
}

// ---- friend list --------------------------------------------------------------------------------

FriendListNotifier::FriendListNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository,
                                       std::shared_ptr<FriendsCacheRepository> cache, ProfileExpiry expireProfile)
    : Notifier(std::move(ref), FriendListState::loading()),
      m_repository(std::move(repository)),
      m_cache(std::move(cache)),
      m_expireProfile(std::move(expireProfile)) {
    // Comes after all members are set, because a QCoro task starts running at once and goes on
    // until its first suspension.
    if (m_cache) fireAndForget(hydrate(this, aliveToken(), m_cache), QStringLiteral("friends cache"));
}

// A list kept next to an error still counts as present, so absence means that no list has arrived
// yet.
std::optional<QList<Friendship>> FriendListNotifier::friends() const {
    if (const auto list = state().valueOrNull()) return *list;
    return std::nullopt;
}

std::optional<QList<Friendship>> FriendListNotifier::visibleFriends() const {
    const auto list = state().valueOrNull();
    if (!list) return std::nullopt;
    // The blocked ids come from the container, which is consulted only while the ref is mounted;
    // after that the list is returned as it is.
    if (!ref().mounted()) return *list;
    return withoutBlockedFriends(*list, *ref().container().read(blockedUserIdsProvider));
}

// Not a coroutine itself: the members are copied into refresh()'s parameters here, before anything
// can suspend, so the fetch does not depend on the notifier's lifetime. Without a repository it
// returns a task that is already finished and leaves the state alone.
QCoro::Task<void> FriendListNotifier::load() {
    if (!m_repository) return []() -> QCoro::Task<void> { co_return; }();
    // Only an error with no list goes back to loading. When a list is on show it stays there,
    // error included, until the new answer arrives.
    if (!state().hasValue() && state().hasError()) publish(FriendListState::loading());
    return refresh(this, aliveToken(), m_repository, m_cache, m_expireProfile);
}

QCoro::Task<void> FriendListNotifier::hydrate(FriendListNotifier* self, AliveToken alive,
                                              std::shared_ptr<FriendsCacheRepository> cache) {
    try {
        auto reading = cache->loadAll();
        // The token has to be tested first, since the other conditions may read through self. An
        // empty cache is not published: it can't tell a user without friends from one never
        // cached, so the state stays loading until the service answers.
        QList<Friendship> cached = co_await std::move(reading);
        // The service's answer, when it came first, is newer than anything cached.
        if (!alive || cached.isEmpty() || self->state().hasValue()) co_return;
        // A refresh that already failed stays reported next to the cached list.
        const std::exception_ptr failure = self->state().error();
        FriendListState hydrated = FriendListState::data(std::move(cached));
        // Covers the order where the fetch fails before the cache is read: the state is then an
        // error without a list, and publishing plain data would wipe that error out.
        self->publish(failure ? hydrated.failed(failure) : hydrated);
    } catch (...) {
        printFriendsFailure(QStringLiteral("cache hydrate"), std::current_exception());
    }
}

QCoro::Task<void> FriendListNotifier::refresh(FriendListNotifier* self, AliveToken alive,
                                              std::shared_ptr<FriendsRepository> repository,
                                              std::shared_ptr<FriendsCacheRepository> cache,
                                              ProfileExpiry expireProfile) {
    QList<Friendship> fresh;
    try {
        auto fetching = repository->fetchFriends();
        fresh = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive) co_return;
        printFriendsFailure(QStringLiteral("load"), error);
        // The cache is left untouched on this path, so the last good list is still there for the
        // next start.
        self->publish(self->state().failed(error));
        co_return;
    }
    if (!alive) co_return;
    // Passes a copy, because fresh is still needed for the expiry loop and the cache write. From
    // here on only the coroutine's own values are used, so it does not matter if a listener reacts
    // to the new state by dropping the notifier.
    self->publish(FriendListState::data(fresh));
    if (expireProfile) {
        for (const Friendship& f : fresh) {
            if (!f.id.isEmpty()) expireProfile(f.id);
        }
    }
    // Not awaited, so load() finishes without waiting for the write. Both arguments are moved,
    // which makes this necessarily the last use of them.
    if (cache) fireAndForget(replaceCachedFriends(std::move(cache), std::move(fresh)), QStringLiteral("friends cache"));
}

// Every state change of the friend list goes through here so that friendListValueProvider follows
// it. States without a list, such as loading or a first failure, leave the value set there earlier
// in place.
void FriendListNotifier::publish(FriendListState next) {
    setState(std::move(next));
    // The remarks other pages show come from this list.
    if (const auto list = state().valueOrNull(); list && ref().mounted())
        ref().container().set(friendListValueProvider, std::optional<QList<Friendship>>(*list));
}

// ---- incoming friend requests --------------------------------------------------------------------

IncomingFriendRequestsNotifier::IncomingFriendRequestsNotifier(Ref ref, std::shared_ptr<FriendsRepository> repository)
    : Notifier(std::move(ref), FriendRequestListState::loading()), m_repository(std::move(repository)) {}

// Works like the friend list's load(), but sets the state directly: requests have no cache and no
// mirrored value to keep in step.
QCoro::Task<void> IncomingFriendRequestsNotifier::load() {
    if (!m_repository) return []() -> QCoro::Task<void> { co_return; }();
    if (!state().hasValue() && state().hasError()) setState(FriendRequestListState::loading());
    return refresh(this, aliveToken(), m_repository);
}

QCoro::Task<void> IncomingFriendRequestsNotifier::refresh(IncomingFriendRequestsNotifier* self, AliveToken alive,
                                                          std::shared_ptr<FriendsRepository> repository) {
    QList<FriendRequest> fresh;
    try {
        auto fetching = repository->fetchRequests();
        fresh = co_await std::move(fetching);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!alive) co_return;
        printFriendsFailure(QStringLiteral("requests load"), error);
        // Keeps the requests already shown and adds the error to them, which also makes the rail
        // badge drop to 0.
        self->setState(self->state().failed(error));
        co_return;
    }
    if (!alive) co_return;
    self->setState(FriendRequestListState::data(std::move(fresh)));
}

QCoro::Task<bool> IncomingFriendRequestsNotifier::accept(QString requestId) {
    return answer(this, aliveToken(), m_repository, std::move(requestId), true);
}

QCoro::Task<bool> IncomingFriendRequestsNotifier::reject(QString requestId) {
    return answer(this, aliveToken(), m_repository, std::move(requestId), false);
}

// Shared by accept() and reject(). False means that there was no repository or the call failed,
// and the list is then not reloaded.
QCoro::Task<bool> IncomingFriendRequestsNotifier::answer(IncomingFriendRequestsNotifier* self, AliveToken alive,
                                                         std::shared_ptr<FriendsRepository> repository,
                                                         QString requestId, bool accepting) {
    if (!repository) co_return false;
    try {
        auto answering = accepting ? repository->acceptRequest(requestId) : repository->rejectRequest(requestId);
        co_await std::move(answering);
    } catch (...) {
        printFriendsFailure(accepting ? QStringLiteral("accept") : QStringLiteral("reject"), std::current_exception());
        co_return false;
    }
    // The answer has already been taken, so the result is true even if the notifier is gone or the
    // reload fails; refresh() records a reload failure in the state instead of throwing. After
    // such a failure the answered request stays listed until a later load succeeds.
    if (alive) {
        auto reloading = self->load();
        co_await std::move(reloading);
    }
    co_return true;
}

QCoro::Task<SendRequestOutcome> IncomingFriendRequestsNotifier::sendRequest(QString userId, QString greeting) {
    return sendFriendRequest(m_repository, std::move(userId), std::move(greeting));
}

// ---- providers ----------------------------------------------------------------------------------

namespace {

// Watching the user id makes the calling provider rebuild, with a new notifier, whenever the
// signed-in user changes. Null stands for nobody signed in, and the notifiers then skip their
// requests.
std::shared_ptr<FriendsRepository> signedInFriendsRepository(Ref& ref) {
    if (ref.watch(currentUserIdProvider)->isEmpty()) return nullptr;
    return *ref.watch(friendsRepositoryProvider);
}

}  // namespace

const NotifierProvider<FriendListNotifier> friendsProvider{
    QStringLiteral("friendsProvider"), [](Ref& ref) {
        std::shared_ptr<FriendsRepository> repository = signedInFriendsRepository(ref);
        ProviderContainer* container = &ref.container();
        // Captures the container and not the notifier, because refresh() carries its own copy of
        // this callback and may call it when the notifier no longer exists.
        FriendListNotifier::ProfileExpiry expire = [container](const QString& userId) {
            if (container->isDisposed()) return;
            // The cached profile is expired before the provider is invalidated, so a rebuild
            // triggered by the second step does not come ahead of the first.
            if (const std::shared_ptr<UserCache> users = *container->read(userCacheProvider))
                users->expireProfile(userId);
            container->invalidate(userProfileProvider(userId));
        };
        auto notifier = std::make_unique<FriendListNotifier>(ref, repository, *ref.watch(friendsCacheRepositoryProvider),
                                                             std::move(expire));
        // Started here and not in the constructor, which begins only the cache read. The two then
        // overlap, and hydrate() gives way if this one has delivered a list.
        if (repository) fireAndForget(notifier->load(), QStringLiteral("friends load"));
        return notifier;
    }};

const Provider<FriendListState> visibleFriendsProvider{
    QStringLiteral("visibleFriendsProvider"), [](Ref& ref) {
        // Both sources are watched, so blocking or unblocking someone updates the view without a
        // new fetch.
        const FriendListState& source = ref.watch(friendsProvider).state();
        const QSet<QString> blocked = *ref.watch(blockedUserIdsProvider);
        const auto list = source.valueOrNull();
        if (blocked.isEmpty() || !list) return source;
        FriendListState visible = FriendListState::data(withoutBlockedFriends(*list, blocked));
        // data() starts from the list alone, so the source's error and its reloading mark have to
        // be put back for the filtered state to report the same condition.
        if (source.hasError()) visible = visible.failed(source.error());
        return source.isLoading() ? visible.reloading() : visible;
    }};

const NotifierProvider<IncomingFriendRequestsNotifier> friendRequestsProvider{
    QStringLiteral("friendRequestsProvider"), [](Ref& ref) {
        std::shared_ptr<FriendsRepository> repository = signedInFriendsRepository(ref);
        auto notifier = std::make_unique<IncomingFriendRequestsNotifier>(ref, repository);
        if (repository) fireAndForget(notifier->load(), QStringLiteral("friend requests load"));
        return notifier;
    }};

const Provider<FriendRequestListState> visibleFriendRequestsProvider{
    QStringLiteral("visibleFriendRequestsProvider"), [](Ref& ref) {
        const FriendRequestListState& source = ref.watch(friendRequestsProvider).state();
        const QSet<QString> blocked = *ref.watch(blockedUserIdsProvider);
        const auto list = source.valueOrNull();
        if (blocked.isEmpty() || !list) return source;
        // A list kept through a reload or next to an error is filtered too: a blocked sender's
        // request never flashes back while the list refreshes.
        FriendRequestListState visible = FriendRequestListState::data(withoutBlockedRequests(*list, blocked));
        if (source.hasError()) visible = visible.failed(source.error());
        return source.isLoading() ? visible.reloading() : visible;
    }};

std::vector<Override> friendsOverrides() {
    std::vector<Override> overrides;
    // The reloader looks the notifier up at the moment it is called. A reload after a change of
    // user therefore reaches the current notifier, not one captured earlier.
    overrides.push_back(friendsReloaderProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return FriendsReloader([container] {
            if (container->isDisposed()) return;
            fireAndForget(container->read(friendsProvider).load(), QStringLiteral("friends reload"));
        });
    }));
    overrides.push_back(friendRequestsReloaderProvider.overrideWith([](Ref& ref) {
        ProviderContainer* container = &ref.container();
        return FriendRequestsReloader([container] {
            if (container->isDisposed()) return;
            fireAndForget(container->read(friendRequestsProvider).load(), QStringLiteral("friend requests reload"));
        });
    }));
    overrides.push_back(railFriendRequestCountProvider.overrideWith([](Ref& ref) {
        const FriendRequestListState& requests = *ref.watch(visibleFriendRequestsProvider);
        // A list kept next to an error counts as 0, while one kept through a reload is still
        // counted. With three requests, one of them from a blocked user, the badge shows 2, and 0
        // once a reload has failed.
        if (requests.hasError() || !requests.hasValue()) return 0;
        return int(requests.value().size());
    }));
    // The container owns the notifier: the pointer shares nothing, and an equal pointer after a
    // change of the list keeps forwarding's readers from rebuilding.
    overrides.push_back(forwardFriendsProvider.overrideWith([](Ref& ref) {
        FriendsNotifier* notifier = &ref.watch(friendsProvider);
        // The empty deleter means that holding this pointer does not keep the notifier alive.
        // Readers should take it from the provider each time, as it is replaced when
        // friendsProvider rebuilds.
        return std::shared_ptr<FriendsNotifier>(notifier, [](FriendsNotifier*) {});
    }));
    return overrides;
}

}  // namespace ostrel
