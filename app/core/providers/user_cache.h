#pragma once

// What is known about other users (name, avatar, kind), for showing them in chats, bubbles and
// pages. Memory first, then the user_profiles table (loaded once at start, so names show offline),
// then the service; everything learned is written back to the table.
#include "app/core/models/json_value.h"
#include "app/core/models/user.h"
#include "app/framework/state/provider.h"

#include <QHash>
#include <QString>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Clock;
class UserFetcher;
class UserProfileCacheRepository;

class UserCache : public std::enable_shared_from_this<UserCache> {
public:
    /// At most this many gated requests run at once.
    static constexpr int kMaxConcurrentFetches = 6;
    /// A fetched profile counts as fresh for this long.
    static constexpr qint64 kProfileFreshMs = 60000;

    /// `fetcher` and `store` may be null: without a fetcher every fetch fails, without a store
    /// (network-only) nothing is loaded or written back.
    static std::shared_ptr<UserCache> create(std::shared_ptr<UserFetcher> fetcher,
                                             std::shared_ptr<UserProfileCacheRepository> store,
                                             std::shared_ptr<const Clock> clock);

    /// Loads the stored profiles into memory once; entries learned meanwhile win. Stored profiles
    /// are stale from the start, so the first display refetches. Failures only print a diagnostic.
    QCoro::Task<void> hydrate();

    /// The peer in memory; never fetches.
    std::optional<SessionPeer> peek(const QString& id) const;
    /// The profile in memory, fresh or not.
    std::optional<UserProfile> peekProfile(const QString& id) const;
    /// The profile only while it is fresh.
    std::optional<UserProfile> freshProfile(const QString& id) const;

    /// The peer from memory, or from one request shared by every caller asking for the id
    /// meanwhile. Errors reach every caller and leave nothing behind, so the next call asks again.
    QCoro::Task<SessionPeer> getOrFetch(QString id);
    /// Fetches the full profile (through the gate) and keeps it as fresh.
    QCoro::Task<UserProfile> fetchProfile(QString id);

    /// Told the user id and the peer each time a user's name, avatar or kind is learned or put
    /// (not when the table is loaded at start: those are only as new as the last run).
    using PeerListener = std::function<void(const QString& id, const SessionPeer& peer)>;
    /// Listens until the returned handle is released.
    [[nodiscard]] std::shared_ptr<void> listenPeers(PeerListener listener);

    void put(const QString& id, SessionPeer peer);
    void putProfile(const QString& id, UserProfile profile);
    /// Forgets the profile only; the peer and the stored row stay.
    void expireProfile(const QString& id);
    /// Forgets peer and profile and deletes the stored row.
    void invalidate(const QString& id);
    /// Forgets every peer and profile in memory; fetches in flight and stored rows stay.
    void clear();

    /// Runs `task` once fewer than kMaxConcurrentFetches gated tasks are running, first come first
    /// served, and yields its result or error.
    template <typename T>
    QCoro::Task<T> gateUserFetch(std::function<QCoro::Task<T>()> task) {
        auto self = shared_from_this();
        co_await SlotAwaiter{*self};
        try {
            auto running = task();
            T result = co_await std::move(running);
            self->releaseSlot();
            co_return result;
        } catch (...) {
            self->releaseSlot();
            throw;
        }
    }

    /// Gated tasks running now.
    int activeFetchCount() const { return m_active; }

private:
    struct ProfileEntry {
        UserProfile profile;
        qint64 fetchedAtMs = 0;
    };
    struct PendingPeer;

    /// Takes a slot, or queues for one. A released slot is handed straight to the first waiter,
    /// so a caller arriving meanwhile cannot take it and push the count past the limit.
    struct SlotAwaiter {
        UserCache& cache;
        bool await_ready() noexcept {
            if (cache.m_active >= kMaxConcurrentFetches) return false;
            ++cache.m_active;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { cache.m_waiters.push_back(handle); }
        void await_resume() const noexcept {}
    };

    UserCache(std::shared_ptr<UserFetcher> fetcher, std::shared_ptr<UserProfileCacheRepository> store,
              std::shared_ptr<const Clock> clock);

    void releaseSlot();
    QCoro::Task<JsonValue> gatedGet(const QString& id);
    static QCoro::Task<void> runPeerFetch(std::shared_ptr<UserCache> self, QString id,
                                          std::shared_ptr<PendingPeer> pending);
    void writeThrough(const QString& id);
    void tellPeer(const QString& id);

    std::shared_ptr<UserFetcher> m_fetcher;
    std::shared_ptr<UserProfileCacheRepository> m_store;
    std::shared_ptr<const Clock> m_clock;
    QHash<QString, SessionPeer> m_peers;
    QHash<QString, ProfileEntry> m_profiles;
    QHash<QString, std::shared_ptr<PendingPeer>> m_inFlight;
    int m_active = 0;
    std::deque<std::coroutine_handle<>> m_waiters;
    QHash<quint64, PeerListener> m_peerListeners;
    quint64 m_nextPeerListener = 0;
};

/// The user cache of the current user's database and REST client; hydrating starts with it.
extern const Provider<std::shared_ptr<UserCache>> userCacheProvider;

}  // namespace ostrel
