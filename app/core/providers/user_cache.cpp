/*
 * Keeps users in memory in two maps, a short peer form for display and a full profile with its
 * fetch time, and writes changes through to a local store. The maps are filled from the store at
 * start-up and then by fetches or direct puts. Concurrent requests for the same unknown peer share
 * one fetch, while network calls pass through a gate with a limited number of slots. A changed
 * peer is told to the listeners after the maps hold it.
 */
#include "app/core/providers/user_cache.h"

#include "app/core/db/user_profile_cache_repository.h"
#include "app/core/models/json_fields.h"
#include "app/core/network/api_envelope.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/user_fetcher.h"
#include "app/core/utils/display_name.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/time/time_providers.h"

#include <QCoreApplication>
#include <QDebug>
#include <vector>

namespace ostrel {

namespace {

void diagnostic(const QString& line) { qDebug().noquote() << line; }

SessionPeer peerFromData(const Json& data, const QString& requestedId) {
    SessionPeer peer;
    const Json* id = jsonfields::present(data, "id");
    // A reply without an id falls back to the one that was asked for.
    peer.id = id ? jsonfields::textForm(id) : requestedId;
    std::optional<QString> nickname;
    // The first name field found wins: with no nickname, a name of "Ann" and a username of "a1",
    // the peer is called Ann. With none of them the sanitizer gets an empty string.
    for (const char* key : {"nickname", "name", "username"}) {
        nickname = jsonOptString(data, key);
        if (nickname) break;
    }
    peer.nickname = sanitizeDisplayName(nickname.value_or(QString()));
    peer.avatarUrl = jsonString(data, "avatar_url");
    peer.type = jsonOptString(data, "type").value_or(QStringLiteral("human"));
    return peer;
}

// The store is a copy of what memory holds, so a failed write is logged and the cached entry stays
// usable.
QCoro::Task<void> persist(std::shared_ptr<UserProfileCacheRepository> store, UserProfile profile, QString id) {
    try {
        auto upsert = store->upsert(std::move(profile));
        co_await std::move(upsert);
    } catch (...) {
        diagnostic(QStringLiteral("[user_cache] persist failed for ") + id + QStringLiteral(": ") +
                   describeException(std::current_exception()));
    }
}

QCoro::Task<void> deleteStored(std::shared_ptr<UserProfileCacheRepository> store, QString id) {
    try {
        auto removal = store->deleteById(id);
        co_await std::move(removal);
    } catch (...) {
        diagnostic(QStringLiteral("[user_cache] delete failed for ") + id + QStringLiteral(": ") +
                   describeException(std::current_exception()));
    }
}

}  // namespace

/// One fetch of a peer, shared by every getOrFetch of the id while it runs.
struct UserCache::PendingPeer {
    bool done = false;
    std::optional<SessionPeer> peer;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    struct Awaiter {
        PendingPeer& pending;
        bool await_ready() const noexcept { return pending.done; }
        void await_suspend(std::coroutine_handle<> handle) { pending.waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    void finish() {
        // Set before anyone is resumed, so a later await on this object does not suspend. The list
        // is swapped out first because a resumed coroutine can run arbitrary code while the loop
        // is going.
        done = true;
        for (auto waiter : std::exchange(waiters, {})) waiter.resume();
    }
};

UserCache::UserCache(std::shared_ptr<UserFetcher> fetcher, std::shared_ptr<UserProfileCacheRepository> store,
                     std::shared_ptr<const Clock> clock)
    : m_fetcher(std::move(fetcher)), m_store(std::move(store)), m_clock(std::move(clock)) {}

std::shared_ptr<UserCache> UserCache::create(std::shared_ptr<UserFetcher> fetcher,
                                             std::shared_ptr<UserProfileCacheRepository> store,
                                             std::shared_ptr<const Clock> clock) {
    // The constructor is called through new here, and the object must be owned by a shared pointer
    // because its coroutines call shared_from_this to stay alive across their waits.
    return std::shared_ptr<UserCache>(new UserCache(std::move(fetcher), std::move(store), std::move(clock)));
}

QCoro::Task<void> UserCache::hydrate() {
    auto self = shared_from_this();
    if (!self->m_store) co_return;
    try {
        auto loading = self->m_store->loadAll();
        const QList<UserProfile> stored = co_await std::move(loading);
        for (const UserProfile& profile : stored) {
            if (profile.id.isEmpty()) continue;
            // An entry that arrived while the store was loading is newer than the stored row and
            // is kept.
            if (!self->m_peers.contains(profile.id))
                self->m_peers.insert(profile.id, SessionPeer::fromProfile(profile, profile.id));
            // Fetched "at the epoch": never fresh, so the first display still refetches.
            if (!self->m_profiles.contains(profile.id)) self->m_profiles.insert(profile.id, ProfileEntry{profile, 0});
        }
    } catch (...) {
        diagnostic(QStringLiteral("[user_cache] hydrate failed: ") + describeException(std::current_exception()));
    }
}

std::optional<SessionPeer> UserCache::peek(const QString& id) const {
    const auto it = m_peers.constFind(id);
    if (it == m_peers.constEnd()) return std::nullopt;
    return *it;
}

std::optional<UserProfile> UserCache::peekProfile(const QString& id) const {
    const auto it = m_profiles.constFind(id);
    if (it == m_profiles.constEnd()) return std::nullopt;
    return it->profile;
}

std::optional<UserProfile> UserCache::freshProfile(const QString& id) const {
    const auto it = m_profiles.constFind(id);
    // An age equal to the limit already counts as stale. The stale profile remains available
    // through peekProfile.
    if (it == m_profiles.constEnd() || m_clock->nowMs() - it->fetchedAtMs >= kProfileFreshMs) return std::nullopt;
    return it->profile;
}

QCoro::Task<SessionPeer> UserCache::getOrFetch(QString id) {
    auto self = shared_from_this();
    // A cached peer is returned whatever its age; freshness applies to full profiles only.
    if (auto known = self->peek(id)) co_return *known;
    std::shared_ptr<PendingPeer> pending = self->m_inFlight.value(id);
    if (!pending) {
        pending = std::make_shared<PendingPeer>();
        // Registered before the fetch starts, because a QCoro task runs at once up to its first
        // suspension and may even finish there; its clean-up must then find the entry.
        self->m_inFlight.insert(id, pending);
        fireAndForget(runPeerFetch(self, id, pending), QStringLiteral("user_cache.fetch"));
    }
    // Does not suspend if the fetch has already finished. The local shared pointer keeps the
    // result alive until this caller has read it.
    co_await PendingPeer::Awaiter{*pending};
    if (pending->error) std::rethrow_exception(pending->error);
    // A copy per caller: QCoro 0.8 moves from an lvalue given to co_return, which would empty the
    // shared result for the next caller.
    SessionPeer peer = *pending->peer;
    co_return peer;
}

QCoro::Task<void> UserCache::runPeerFetch(std::shared_ptr<UserCache> self, QString id,
                                          std::shared_ptr<PendingPeer> pending) {
    try {
        auto request = self->gatedGet(id);
        const JsonValue reply = co_await std::move(request);
        SessionPeer peer = peerFromData(envelopeDataOrEmpty(*reply), id);
        self->m_peers.insert(id, peer);
        self->writeThrough(id);
        pending->peer = std::move(peer);
        self->tellPeer(id);
    } catch (...) {
        pending->error = std::current_exception();
    }
    // Taken out before the waiters resume, so a caller that retries after a failure starts a new
    // fetch instead of meeting the failed one.
    if (self->m_inFlight.value(id) == pending) self->m_inFlight.remove(id);
    pending->finish();
}

// Unlike getOrFetch, this neither looks in the cache nor joins a running fetch: each call makes
// its own request. The result is filed under the requested id, and a failure goes to the caller.
QCoro::Task<UserProfile> UserCache::fetchProfile(QString id) {
    auto self = shared_from_this();
    auto request = self->gatedGet(id);
    const JsonValue reply = co_await std::move(request);
    UserProfile profile = UserProfile::fromJson(envelopeDataOrEmpty(*reply));
    self->putProfile(id, profile);
    co_return profile;
}

// Not a coroutine itself, so the id reference is copied into the function before this returns. A
// null fetcher surfaces as an exception when the gate calls that function.
QCoro::Task<JsonValue> UserCache::gatedGet(const QString& id) {
    std::function<QCoro::Task<JsonValue>()> get = [fetcher = m_fetcher, id]() -> QCoro::Task<JsonValue> {
        if (!fetcher) throw AppException(QStringLiteral("no REST client to fetch user ") + id);
        return fetcher->fetchUser(id);
    };
    return gateUserFetch<JsonValue>(std::move(get));
}

std::shared_ptr<void> UserCache::listenPeers(PeerListener listener) {
    const quint64 key = ++m_nextPeerListener;
    m_peerListeners.insert(key, std::move(listener));
    const std::weak_ptr<UserCache> weak = weak_from_this();
    // The deleter runs even though the pointer is null, so dropping the last copy of the token
    // ends the listening. The weak reference lets the token outlive the cache without keeping it
    // alive.
    return std::shared_ptr<void>(nullptr, [weak, key](void*) {
        if (const auto self = weak.lock()) self->m_peerListeners.remove(key);
    });
}

void UserCache::put(const QString& id, SessionPeer peer) {
    m_peers.insert(id, std::move(peer));
    writeThrough(id);
    tellPeer(id);
}

void UserCache::putProfile(const QString& id, UserProfile profile) {
    m_peers.insert(id, SessionPeer::fromProfile(profile, id));
    // The current time is what makes this entry fresh. Both maps are updated before the write and
    // the notification, which read from them.
    m_profiles.insert(id, ProfileEntry{std::move(profile), m_clock->nowMs()});
    writeThrough(id);
    tellPeer(id);
}

void UserCache::tellPeer(const QString& id) {
    const auto peer = m_peers.constFind(id);
    if (peer == m_peers.constEnd() || m_peerListeners.isEmpty()) return;
    // Copied because a listener may change the cache and so invalidate the iterator.
    const SessionPeer told = *peer;
    // A listener may stop listening, or start, while it is told.
    const QList<quint64> keys = m_peerListeners.keys();
    for (const quint64 key : keys) {
        const auto listener = m_peerListeners.constFind(key);
        if (listener == m_peerListeners.constEnd()) continue;
        // The copy keeps the function alive if the listener removes itself during the call.
        const PeerListener call = *listener;
        call(id, told);
    }
}

// The short peer form stays, so a name and avatar can still be shown while the profile counts as
// missing.
void UserCache::expireProfile(const QString& id) { m_profiles.remove(id); }

void UserCache::invalidate(const QString& id) {
    m_peers.remove(id);
    m_profiles.remove(id);
    // The stored row goes as well; otherwise the next hydrate would bring the user back.
    if (m_store) fireAndForget(deleteStored(m_store, id), QStringLiteral("user_cache.delete"));
}

// Empties memory only: stored rows, listeners and running fetches are left as they are.
void UserCache::clear() {
    m_peers.clear();
    m_profiles.clear();
}

void UserCache::releaseSlot() {
    // The count drops only when nobody waits. With three active and one waiting, the first release
    // keeps the count at three and starts the waiter; the next one lowers it to two.
    if (m_waiters.empty()) {
        --m_active;
        return;
    }
    // The slot passes to the first waiter as it is; it resumes on the next turn, not inside the
    // task that just ended.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

void UserCache::writeThrough(const QString& id) {
    if (!m_store) return;
    UserProfile profile;
    // A full profile is preferred because a row built from the peer carries just the id, name,
    // type and avatar. If the id is in neither map, nothing is written.
    if (const auto stored = m_profiles.constFind(id); stored != m_profiles.constEnd()) {
        profile = stored->profile;
    } else if (const auto peer = m_peers.constFind(id); peer != m_peers.constEnd()) {
        profile.id = peer->id.isEmpty() ? id : peer->id;
        profile.nickname = peer->nickname;
        profile.type = peer->type;
        profile.avatarUrl = peer->avatarUrl;
        profile.source = QStringLiteral("self");
    } else {
        return;
    }
    fireAndForget(persist(m_store, std::move(profile), id), QStringLiteral("user_cache.persist"));
}

const Provider<std::shared_ptr<UserCache>> userCacheProvider{
    QStringLiteral("userCacheProvider"), [](Ref& ref) {
        auto cache = UserCache::create(*ref.watch(userFetcherProvider), *ref.watch(userProfileCacheRepositoryProvider),
                                       *ref.watch(clockProvider));
        // Not awaited: the cache is handed out at once, possibly still empty, and the running load
        // holds its own reference to it.
        fireAndForget(cache->hydrate(), QStringLiteral("user_cache.hydrate"));
        return cache;
    }};

}  // namespace ostrel
