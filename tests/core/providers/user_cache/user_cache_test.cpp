/*
 * Exercises the user cache with a scripted fetcher, a real database in a temporary directory and a
 * hand-moved clock. A lookup is answered from memory, which hydration fills from the table, and
 * otherwise by the fetcher, whose answer is then written back to the table in the background.
 * Tests therefore drain the event loop before they look at stored rows, and hold the fetcher when
 * they need requests to overlap. The later tests drive the same cache through a provider
 * container, where a fake scheduler moves the time.
 */
#include "app/core/providers/user_cache.h"
#include "app/core/db/app_database.h"
#include "app/core/db/user_profile_cache_repository.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/user_fetcher.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <coroutine>
#include <deque>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace ostrel {
namespace {

/// Answers GET "/users/<id>" from a table; in held mode each request waits until released, so a
/// test can see how many run at once.
class FakeUserFetcher final : public UserFetcher {
public:
    // The request is recorded and counted before it can suspend, so held requests already show in
    // the list and in the peak. The active count drops after the wait but before the throw, so a
    // failing request gives up its place just like a successful one.
    QCoro::Task<JsonValue> fetchUser(QString userId) override {
        requested << userId;
        ++active;
        maxActive = std::max(maxActive, active);
        // The awaiter refers back to this fetcher, so the fetcher has to outlive every request it
        // holds.
        if (hold) co_await Held{*this};
        --active;
        // A missing id yields the default 0, which means no error; a scripted error wins over a
        // scripted reply for the same id.
        if (auto code = apiErrors.value(userId))
            throw ApiException(code, QStringLiteral("gone"), QString(QStringLiteral("/users/") + userId));
        co_return JsonValue(replies.contains(userId) ? replies.value(userId) : envelope(userId, userId + " name"));
    }

    static Json envelope(const QString& id, const QString& nickname) {
        return Json{{"code", 0}, {"msg", "ok"}, {"data", {{"id", id}, {"nickname", nickname}, {"type", "human"}}}};
    }

    /// Lets the oldest held request finish.
    void releaseOne() {
        // At least one request must be waiting, because front() on an empty deque is undefined.
        // The handle leaves the queue before it is resumed, since resuming runs the coroutine
        // right here and that may queue further requests.
        auto next = waiting.front();
        waiting.pop_front();
        next.resume();
    }

    QStringList requested;
    int active = 0;
    int maxActive = 0;
    bool hold = false;
    QHash<QString, Json> replies;
    QHash<QString, int> apiErrors;

private:
    struct Held {
        FakeUserFetcher& fetcher;
        // Never ready, so a held request suspends even if a release follows at once.
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { fetcher.waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    // Oldest first. The handles don't own their coroutines; they stay valid only while the
    // suspended requests exist.
    std::deque<std::coroutine_handle<>> waiting;
};

/// Spins the loop until `done` holds (the database answers from its own thread).
template <typename F>
void waitUntil(F done) {
    // The limit is five seconds of real time, independent of the fake clock. On a timeout the
    // assertion leaves only this helper, and the calling test runs on.
    QElapsedTimer real;
    real.start();
    while (!done() && real.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(done());
}

class UserCacheTest : public ::testing::Test {
protected:
    // Closes the database while its directory still exists. A test may have closed it already, so
    // closing has to bear a second call.
    void TearDown() override { runTask(db->close()); }

    // Each call gives a new repository over the same database, so what one cache wrote is visible
    // to the next only through the table.
    std::shared_ptr<UserProfileCacheRepository> newStore() {
        return std::make_shared<UserProfileCacheRepository>(db, clock);
    }
    // A null store gives a cache that works from memory and the fetcher alone.
    std::shared_ptr<UserCache> newCache(std::shared_ptr<UserProfileCacheRepository> store) {
        return UserCache::create(fetcher, std::move(store), clock);
    }
    QList<UserProfile> stored() { return runTask(newStore()->loadAll()); }

    // Declared before the database so that it is destroyed after it: members go in reverse order,
    // and the directory is removed with this one.
    QTemporaryDir dir;
    DatabaseHandle db = AppDatabase::inDirectory([path = dir.path()] { return path; });
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeUserFetcher> fetcher = std::make_shared<FakeUserFetcher>();
};

TEST_F(UserCacheTest, NeverRunsMoreThanSixFetchesAtOnce) {
    fetcher->hold = true;
    auto cache = newCache(nullptr);
    // The tasks are kept so that all ten calls stay pending together; usr_0 to usr_5 take the
    // slots and usr_6 to usr_9 wait.
    std::vector<QCoro::Task<SessionPeer>> calls;
    for (int i = 0; i < 10; ++i) calls.push_back(cache->getOrFetch(QStringLiteral("usr_%1").arg(i)));
    drainEvents();
    EXPECT_EQ(fetcher->requested.size(), 6);
    EXPECT_EQ(cache->activeFetchCount(), 6);

    // The slot of a finished request goes to the oldest waiter, even when a new caller arrives in
    // the same turn.
    fetcher->releaseOne();
    // Called before the loop turns, when usr_0 has just finished. If a new caller could grab the
    // free slot, the seventh request would be usr_late instead of usr_6.
    calls.push_back(cache->getOrFetch(QStringLiteral("usr_late")));
    drainEvents();
    EXPECT_EQ(fetcher->requested.size(), 7);
    EXPECT_EQ(fetcher->requested.last(), "usr_6");

    // One of the eleven requests is already released, so ten remain. Draining after each release
    // lets a waiter take the slot and queue itself, which keeps the next release from finding an
    // empty queue.
    for (int released = 1; released < 11; ++released) {
        fetcher->releaseOne();
        drainEvents();
    }
    EXPECT_EQ(fetcher->maxActive, 6);
    EXPECT_EQ(cache->activeFetchCount(), 0);
    EXPECT_EQ(fetcher->requested.size(), 11);
    EXPECT_EQ(runTask(std::move(calls.back())).nickname, "usr_late name");
}

TEST_F(UserCacheTest, ConcurrentCallsForOneIdShareOneRequest) {
    fetcher->hold = true;
    auto cache = newCache(nullptr);
    auto first = cache->getOrFetch(QStringLiteral("usr_1"));
    // Made while the first request is still held, so it can only join that request; nothing is in
    // memory yet.
    auto second = cache->getOrFetch(QStringLiteral("usr_1"));
    drainEvents();
    fetcher->releaseOne();
    const SessionPeer a = runTask(std::move(first));
    EXPECT_EQ(a, (SessionPeer{"usr_1", "usr_1 name", "", "human"}));
    EXPECT_EQ(runTask(std::move(second)), a);
    EXPECT_EQ(fetcher->requested, QStringList{"usr_1"});

    // A failure reaches both callers and leaves nothing behind: the next call asks again.
    fetcher->apiErrors.insert(QStringLiteral("usr_2"), 404);
    auto failing = cache->getOrFetch(QStringLiteral("usr_2"));
    auto failingToo = cache->getOrFetch(QStringLiteral("usr_2"));
    drainEvents();
    fetcher->releaseOne();
    EXPECT_THROW(runTask(std::move(failing)), ApiException);
    EXPECT_THROW(runTask(std::move(failingToo)), ApiException);
    EXPECT_EQ(fetcher->requested.count("usr_2"), 1);

    fetcher->apiErrors.clear();
    // With holding off, the next call can finish inside runTask without a release.
    fetcher->hold = false;
    EXPECT_EQ(runTask(cache->getOrFetch(QStringLiteral("usr_2"))).nickname, "usr_2 name");
    EXPECT_EQ(fetcher->requested.count("usr_2"), 2);
}

TEST_F(UserCacheTest, ServesMemoryThenDatabaseThenService) {
    // Written through a separate repository before the cache exists, so the row can reach the
    // cache only by hydration.
    runTask(newStore()->upsert(UserProfile{.id = "usr_stored", .nickname = "Stored", .type = "agent"}));
    auto cache = newCache(newStore());
    // Peeking looks at memory only: the row is in the table, but nothing shows until hydrate has
    // run.
    EXPECT_EQ(cache->peek("usr_stored"), std::nullopt);
    runTask(cache->hydrate());

    EXPECT_EQ(cache->peek("usr_stored"), (SessionPeer{"usr_stored", "Stored", "", "agent"}));
    EXPECT_TRUE(cache->peekProfile("usr_stored").has_value());
    EXPECT_FALSE(cache->freshProfile("usr_stored").has_value());  // hydrated profiles are stale
    // A stale profile is still good enough for a peer lookup, so the fetcher stays untouched.
    EXPECT_EQ(runTask(cache->getOrFetch("usr_stored")).nickname, "Stored");
    EXPECT_TRUE(fetcher->requested.isEmpty());

    EXPECT_EQ(runTask(cache->getOrFetch("usr_new")).nickname, "usr_new name");
    EXPECT_EQ(fetcher->requested, QStringList{"usr_new"});
    drainEvents();  // the write-through is not awaited

    // The next session starts from the table, without the network.
    auto next = newCache(newStore());
    runTask(next->hydrate());
    EXPECT_EQ(next->peek("usr_new"), (SessionPeer{"usr_new", "usr_new name", "", "human"}));
    EXPECT_EQ(fetcher->requested.size(), 1);
}

TEST_F(UserCacheTest, EntriesLearnedDuringHydrationWin) {
    runTask(newStore()->upsert(UserProfile{.id = "usr_1", .nickname = "Old"}));
    auto cache = newCache(newStore());
    // The load is started but not awaited, so the put below lands while it is under way. The row
    // "Old" arrives afterwards and must not replace the newer entry.
    auto hydrating = cache->hydrate();
    cache->put("usr_1", SessionPeer{"usr_1", "New", "", "human"});
    runTask(std::move(hydrating));
    EXPECT_EQ(cache->peek("usr_1")->nickname, "New");
}

TEST_F(UserCacheTest, ProfilesStayFreshForOneMinute) {
    auto cache = newCache(nullptr);
    cache->putProfile("usr_1", UserProfile{.id = "usr_1", .nickname = "One"});
    // The limit is exclusive: at 59999 ms the profile is fresh, at 60000 it is not. Going stale
    // removes nothing, so both peeks still answer.
    clock->advanceMs(59999);
    EXPECT_TRUE(cache->freshProfile("usr_1").has_value());
    clock->advanceMs(1);
    EXPECT_FALSE(cache->freshProfile("usr_1").has_value());
    EXPECT_TRUE(cache->peekProfile("usr_1").has_value());
    EXPECT_EQ(cache->peek("usr_1")->nickname, "One");
}

TEST_F(UserCacheTest, ForgettingAndItsEffectOnTheTable) {
    auto cache = newCache(newStore());
    cache->putProfile("usr_1", UserProfile{.id = "usr_1", .nickname = "One", .bio = "about"});
    // The peer's own id is empty on purpose: the row is stored under the key passed to put, as the
    // comparison with "usr_2" shows.
    cache->put("usr_2", SessionPeer{"", "Two", "2.png", "agent"});
    drainEvents();
    QList<UserProfile> rows = stored();
    // Sorted by id so that the checks don't depend on the order in which the table returns rows.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].bio, "about");
    EXPECT_EQ(rows[1], (UserProfile{.id = "usr_2", .nickname = "Two", .type = "agent", .avatarUrl = "2.png"}));

    // Drops the full profile but keeps the peer, so the name can still be shown.
    cache->expireProfile("usr_1");
    EXPECT_FALSE(cache->peekProfile("usr_1").has_value());
    EXPECT_TRUE(cache->peek("usr_1").has_value());

    // Removes the user from memory and also from the table, which leaves the usr_2 row.
    cache->invalidate("usr_1");
    drainEvents();
    EXPECT_FALSE(cache->peek("usr_1").has_value());
    EXPECT_EQ(stored().size(), 1);

    // Empties memory only; the row of usr_2 survives for a later hydration.
    cache->clear();
    EXPECT_FALSE(cache->peek("usr_2").has_value());
    EXPECT_EQ(stored().size(), 1);
}

TEST_F(UserCacheTest, StoreFailuresOnlyPrintDiagnostics) {
    auto cache = newCache(newStore());
    // Closed under a live cache, so that the load, the write and the delete each fail and must
    // report instead of throwing.
    runTask(db->close());
    test::MessageCapture capture;
    runTask(cache->hydrate());
    cache->put("usr_1", SessionPeer{"usr_1", "One", "", "human"});
    cache->invalidate("usr_2");
    drainEvents();
    EXPECT_TRUE(capture.text().contains("[user_cache] hydrate failed: ")) << capture.text().toStdString();
    EXPECT_TRUE(capture.text().contains("[user_cache] persist failed for usr_1: "));
    EXPECT_TRUE(capture.text().contains("[user_cache] delete failed for usr_2: "));
    // The failed write does not undo the entry in memory.
    EXPECT_EQ(cache->peek("usr_1")->nickname, "One");
}

TEST_F(UserCacheTest, MalformedRepliesGiveAPlainPeer) {
    struct Case {
        const char* name;
        Json reply;
        SessionPeer expected;
    };
    // Each field falls back on its own: the numeric id becomes "42", a numeric nickname gives way
    // to name, the zero-width space is dropped, and a null type becomes "human". Without a usable
    // id the requested one is used. The last reply has no code at all and is still accepted.
    const Case cases[] = {
        {"body was not an object", Json::object(), {"usr_x", "", "", "human"}},
        {"data is not an object", Json{{"code", 0}, {"data", "oops"}}, {"usr_x", "", "", "human"}},
        {"wrong types are skipped",
         Json{{"code", 0},
              {"data", {{"id", 42}, {"nickname", 7}, {"name", "Nm\u200b"}, {"avatar_url", 3}, {"type", nullptr}}}},
         {"42", "Nm", "", "human"}},
        {"username as last resort",
         Json{{"data", {{"username", "  user  "}, {"type", "agent"}}}},
         {"usr_x", "user", "", "agent"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fetcher->replies.insert("usr_x", c.reply);
        // A new cache for each case, because they share one id and the first answer would
        // otherwise be served from memory.
        auto cache = newCache(nullptr);
        EXPECT_EQ(runTask(cache->getOrFetch("usr_x")), c.expected);
    }
}

class UserProfileProvidersTest : public UserCacheTest {
protected:
    // Time for the provider tests: freshness follows this scheduler, not the clock of the base
    // fixture.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(scheduler),
                                 userFetcherProvider.overrideWithValue(fetcher),
                                 userProfileCacheRepositoryProvider.overrideWithValue(newStore())}};
};

TEST_F(UserProfileProvidersTest, ProfileIsFetchedOnceAMinuteEvenWhenStored) {
    // Stored before the cache provider is first read, since that read starts the hydration awaited
    // below.
    runTask(newStore()->upsert(UserProfile{.id = "usr_1", .nickname = "Stored"}));
    auto cache = *container.read(userCacheProvider);
    waitUntil([&] { return cache->peek("usr_1").has_value(); });  // hydration
    EXPECT_EQ(cache->peek("usr_1")->nickname, "Stored");

    auto keep = container.listen(userProfileProvider("usr_1"), [](const auto&) {});
    // The stored profile counts as stale, so the provider asks the service and "Stored" gives way
    // to the fetched name.
    EXPECT_EQ(runTask(container.future(userProfileProvider("usr_1"))).nickname, "usr_1 name");
    EXPECT_EQ(fetcher->requested, QStringList{"usr_1"});

    // Rebuilds the provider but leaves the cache alone, which still holds a fresh profile and
    // answers without a second request.
    container.invalidate(userProfileProvider("usr_1"));
    EXPECT_EQ(runTask(container.future(userProfileProvider("usr_1"))).nickname, "usr_1 name");
    EXPECT_EQ(fetcher->requested.size(), 1);  // still fresh
    scheduler->advance(60s);
    container.invalidate(userProfileProvider("usr_1"));
    runTask(container.future(userProfileProvider("usr_1")));
    EXPECT_EQ(fetcher->requested.size(), 2);
}

TEST_F(UserProfileProvidersTest, GoneOnlyForServiceErrors) {
    fetcher->apiErrors.insert("usr_gone", 404);
    // A nickname of the wrong type makes the reply odd but is no service error, so this user must
    // not count as gone.
    fetcher->replies.insert("usr_odd", Json{{"code", 0}, {"data", {{"id", "usr_odd"}, {"nickname", 7}}}});
    struct Case {
        const char* id;
        bool gone;
    };
    for (const Case& c : {Case{"usr_gone", true}, Case{"usr_odd", false}, Case{"usr_ok", false}, Case{"", false}}) {
        SCOPED_TRACE(c.id);
        auto keep = container.listen(userGoneProvider(c.id), [](const auto&) {});
        // For the empty id the profile is not requested; the gone flag is read directly and must
        // be false.
        if (*c.id) {
            try {
                // Waits until the profile has settled. The failure itself is expected for usr_gone
                // and dropped, since the flag below is what counts.
                runTask(container.future(userProfileProvider(c.id)));
            } catch (const AppException&) {
            }
        }
        EXPECT_EQ(*container.read(userGoneProvider(c.id)), c.gone);
    }
}

// Wraps the watch function in a provider family so that the test can listen to it and read it by
// id.
const ProviderFamily<UserDisplay, QString> friendDisplayProvider{
    "friendDisplayProvider", [](Ref& ref, const QString& id) { return watchFriendDisplay(ref, id); }};

TEST_F(UserProfileProvidersTest, FriendDisplayUsesTheRemarkOverTheProfile) {
    fetcher->replies.insert(
        "usr_bot",
        Json{{"code", 0},
             {"data", {{"id", "usr_bot"}, {"nickname", "Bot"}, {"avatar_url", "bot.png"}, {"type", "agent"}}}});
    container.set(friendListValueProvider,
                  std::optional<QList<Friendship>>({Friendship{.id = "usr_bot", .remark = "My helper"},
                                                    Friendship{.id = "usr_ann", .nickname = "Ann"}}));
    (*container.read(userCacheProvider))->put("usr_ann", SessionPeer{"usr_ann", "Ann (cached)", "ann.png", "human"});
    // Set before the listeners start the profile requests, so the loading state stays visible
    // until the releases below.
    fetcher->hold = true;

    const auto& bot = friendDisplayProvider("usr_bot");
    const auto& ann = friendDisplayProvider("usr_ann");
    auto keepBot = container.listen(bot, [](const auto&) {});
    auto keepAnn = container.listen(ann, [](const auto&) {});
    // While the profiles load, the cached peer (or nothing) shows, with the remark applied.
    EXPECT_EQ(*container.read(bot), (UserDisplay{"My helper", "", false}));
    EXPECT_EQ(*container.read(ann), (UserDisplay{"Ann (cached)", "ann.png", false}));

    // The loop is not drained first, so both requests have to be waiting already when the reads
    // above return.
    fetcher->releaseOne();
    fetcher->releaseOne();
    drainEvents();
    // The remark still covers the fetched name "Bot", while the picture and the agent flag come
    // from the profile.
    EXPECT_EQ(*container.read(bot), (UserDisplay{"My helper", "bot.png", true}));
    // Ann has no remark, so the fetched name replaces the cached one. Her picture becomes empty
    // because the fetched profile has none; cached fields are not mixed in.
    EXPECT_EQ(*container.read(ann), (UserDisplay{"usr_ann name", "", false}));
    // An empty id gives the default display.
    EXPECT_EQ(*container.read(friendDisplayProvider("")), UserDisplay{});
}

}  // namespace
}  // namespace ostrel
