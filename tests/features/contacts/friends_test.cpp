// The friend list and the incoming friend requests against the stand-in service: what a reload
// that fails leaves on screen, which notifier the realtime reloaders and forwarding reach, and how
// request times are read.
#include "app/core/models/format_exception.h"
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/rail_badge_providers.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/repository_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_cache.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/state/providers.h"
#include "service/accounts/dev_accounts.h"
#include "service/social/friendship_store.h"
#include "service/store/service_store.h"
#include "app/core/db/friends_cache_repository.h"
#include "tests/core/db/db_test_support.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Keeps the list's order, which the tests below compare along with the members.
QStringList friendsTestIds(const QList<Friendship>& friends) {
    QStringList ids;
    for (const Friendship& f : friends) ids.append(f.id);
    return ids;
}

// Runs the real repository and client against a service inside the test, with a signed-in user who
// has two friends, one of them blocked. With no cache, the list can come from the service alone.
class FriendsTest : public ::testing::Test {
protected:
    FriendsTest() {
        // The service picks this id at sign-in, so the tests use `me` rather than a fixed text.
        me = env.signIn()["user"]["id"].get<QString>();
        service::createDevUser(env.service.service(), QStringLiteral("Bob"), QStringLiteral("usr_bob"));
        service::createDevUser(env.service.service(), QStringLiteral("Blocked"), QStringLiteral("usr_blocked"));
        // Oldest friendship first: Bob before the blocked user, against their ids' order.
        service::makeFriends(env.service.service(), me, QStringLiteral("usr_bob"));
        // Separates the two friendships in time. Made at the same moment they would tie on age,
        // and the order the tests expect would not be settled by it.
        env.scheduler->advance(std::chrono::seconds(1));
        service::makeFriends(env.service.service(), me, QStringLiteral("usr_blocked"));
        std::vector<Override> overrides{
            apiClientProvider.overrideWithValue(env.client),
            friendsCacheRepositoryProvider.overrideWithValue(nullptr),
            userCacheProvider.overrideWithValue(nullptr),
            blockedUserIdsProvider.overrideWithValue(QSet<QString>{QStringLiteral("usr_blocked")}),
        };
        for (Override& o : friendsOverrides()) overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        // Comes before the first read of a friends provider, so the list is loaded for this user.
        setCurrentUserId(*container, me);
    }

    // The first read starts the load and the wait lets the answer arrive. The check is an EXPECT
    // because GoogleTest's ASSERT macros return without a value, which a function returning a
    // reference cannot do.
    FriendListNotifier& loadedFriends() {
        FriendListNotifier& friends = container->read(friendsProvider);
        EXPECT_TRUE(env.waitFor([&] { return friends.state().hasValue(); }));
        return friends;
    }

    // Declared ahead of the container and so destroyed after it, which keeps the service and its
    // client there for as long as the notifiers may use them.
    RestTestEnv env;
    QString me;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(FriendsTest, a_failed_reload_keeps_the_previous_list_next_to_the_error) {
    FriendListNotifier& friends = loadedFriends();
    // Sorted by id, usr_blocked would come first, as "l" sorts before "o". Finding Bob first shows
    // that the service's order is kept.
    const QStringList both{QStringLiteral("usr_bob"), QStringLiteral("usr_blocked")};
    EXPECT_EQ(friendsTestIds(friends.state().value()), both) << "the service's order";
    // The notifier's own state holds both friends. The blocked one is taken out in the visible
    // list, here asked of the notifier and below of the provider.
    EXPECT_EQ(friendsTestIds(*friends.visibleFriends()), QStringList{QStringLiteral("usr_bob")});
    EXPECT_EQ(friendsTestIds(container->read(visibleFriendsProvider)->value()), QStringList{QStringLiteral("usr_bob")});
    ASSERT_TRUE(container->read(friendListValueProvider)->has_value()) << "the remarks follow the list";

    // The service moves to another port: the client's address is dead now.
    env.service.restart();
    env.run(friends.load(), TimeLapse::jumpWhenQuiet);
    EXPECT_TRUE(friends.state().hasError());
    // Stops the test if the value was lost, since the next line takes it.
    ASSERT_TRUE(friends.state().hasValue());
    EXPECT_EQ(friendsTestIds(friends.state().value()), both);
    // The full list, the blocked friend included, is still there for forwarding although the last
    // load failed.
    EXPECT_EQ(friendsTestIds(*friends.friends()), both) << "forwarding still gets the list";
    // A copy, so the error and the list are checked on one and the same state.
    const FriendListState visible = *container->read(visibleFriendsProvider);
    EXPECT_TRUE(visible.hasError());
    EXPECT_EQ(friendsTestIds(visible.value()), QStringList{QStringLiteral("usr_bob")}) << "and still without the blocked";
}

TEST_F(FriendsTest, a_remark_set_on_the_service_shows_in_the_reloaded_list) {
    FriendListNotifier& friends = loadedFriends();
    // The container's own repository, called past the notifier: the new remark is on the service,
    // and the reload below is what brings it into the list.
    const std::shared_ptr<FriendsRepository> repository = *container->read(friendsRepositoryProvider);
    env.run(repository->setRemark(QStringLiteral("usr_bob"), QStringLiteral("Bobby")), TimeLapse::jumpWhenQuiet);
    env.run(friends.load(), TimeLapse::jumpWhenQuiet);
    ASSERT_TRUE(friends.friends());
    // Bob is the older friendship and so the first entry.
    EXPECT_EQ(friends.friends()->first().remark, "Bobby");
    // No such friendship exists, and the refusal reaches the caller as an exception instead of
    // passing silently.
    EXPECT_THROW(env.run(repository->setRemark(QStringLiteral("usr_nobody"), QStringLiteral("X")), TimeLapse::jumpWhenQuiet),
                 ApiException)
        << "only a friend takes a remark";
}

TEST_F(FriendsTest, the_realtime_reloaders_reach_the_notifiers_forwarding_uses) {
    FriendListNotifier& friends = loadedFriends();
    const std::shared_ptr<FriendsNotifier> seam = *container->read(forwardFriendsProvider);
    // Compares identity, not contents: forwarding must hold the very notifier the page shows. The
    // cast turns the pointer into the base type first, so that both sides are the same kind of
    // address.
    ASSERT_EQ(seam.get(), static_cast<FriendsNotifier*>(&friends));

    service::createDevUser(env.service.service(), QStringLiteral("Carol"), QStringLiteral("usr_carol"));
    // Makes the third friend on the service. The loaded list still has two until the reloader is
    // called.
    service::makeFriends(env.service.service(), me, QStringLiteral("usr_carol"));
    (*container->read(friendsReloaderProvider))();
    // The reloader returns before the list has arrived, so the test waits. The count of 3 is Bob,
    // the blocked friend and Carol, as this list is not filtered; value_or covers the time when
    // there is no list.
    EXPECT_TRUE(env.waitFor([&] { return friendsTestIds(seam->friends().value_or(QList<Friendship>{})).size() == 3; }));
    // Someone who kept the earlier pointer still gets the new lists through it.
    EXPECT_EQ((*container->read(forwardFriendsProvider)).get(), seam.get()) << "a new list is no new notifier";

    IncomingFriendRequestsNotifier& requests = container->read(friendRequestsProvider);
    // Waits for the first, empty load before the request is made, so the one entry found later is
    // the reloader's work.
    ASSERT_TRUE(env.waitFor([&] { return requests.state().hasValue(); }));
    EXPECT_TRUE(requests.state().value().isEmpty());
    EXPECT_EQ(*container->read(railFriendRequestCountProvider), 0);
    // Thirteen digits, so it is read as milliseconds and must come back unchanged at the end.
    const qint64 sentAt = 1'765'000'000'000;
    // Dave has to exist for the request to carry a peer with a nickname.
    service::createDevUser(env.service.service(), QStringLiteral("Dave"), QStringLiteral("usr_dave"));
    // Put straight into the table, which lets the test choose the time the request was sent.
    env.service.service().store().exec(
        QStringLiteral("INSERT INTO friend_requests (id, from_user_id, to_user_id, greeting, created_at, updated_at)"
                       " VALUES (?, ?, ?, ?, ?, ?)"),
        {QStringLiteral("frq_1"), QStringLiteral("usr_dave"), me, QStringLiteral("hi"), sentAt, sentAt});
    (*container->read(friendRequestsReloaderProvider))();
    // Asks for a value before taking it, and stops the test if the entry does not come, as the
    // lines below use the first one.
    ASSERT_TRUE(env.waitFor([&] { return requests.state().hasValue() && requests.state().value().size() == 1; }));
    EXPECT_EQ(*container->read(railFriendRequestCountProvider), 1) << "the contacts tab's dot";
    const FriendRequest& request = requests.state().value().first();
    EXPECT_EQ(request.fromUserId, QStringLiteral("usr_dave"));
    EXPECT_EQ(request.toUserId, me);
    EXPECT_EQ(request.greeting, QStringLiteral("hi"));
    // Checked before the nickname is read through it, as a request may come without a peer.
    ASSERT_TRUE(request.peer.has_value());
    EXPECT_EQ(request.peer->nickname, QStringLiteral("Dave"));
    ASSERT_TRUE(request.createdAt.has_value());
    EXPECT_EQ(request.createdAt->toMSecsSinceEpoch(), sentAt);
}

TEST_F(FriendsTest, the_cached_friends_show_offline_and_the_service_replaces_them) {
    // Declared before the database handle, so the folder is removed after the handle is gone.
    QTemporaryDir dir;
    DatabaseHandle db = databaseIn(dir.path());
    auto cache = std::make_shared<FriendsCacheRepository>(db, std::make_shared<FakeClock>());
    // This friend is unknown to the service, so seeing usr_old proves that the list came from the
    // cache.
    runTask(cache->replaceAll({Friendship{.id = QStringLiteral("usr_old"), .nickname = QStringLiteral("Old")}}));
    // Each call makes a container of its own around the same cache, like two starts of the app on
    // one database. Nobody is blocked here, so the lists are whole.
    const auto start = [&](std::shared_ptr<ApiClient> client) {
        return std::make_unique<ProviderContainer>(std::vector<Override>{
            apiClientProvider.overrideWithValue(std::move(client)),
            friendsCacheRepositoryProvider.overrideWithValue(cache),
            userCacheProvider.overrideWithValue(nullptr),
            blockedUserIdsProvider.overrideWithValue(QSet<QString>{}),
        });
    };

    // Offline: the cached list at once, then the failure next to it.
    auto offline = start(env.makeClient(QStringLiteral("http://127.0.0.1:1")));
    setCurrentUserId(*offline, me);
    FriendListNotifier& cached = offline->read(friendsProvider);
    // The value is awaited first and the error after it: the cached list does not wait for the
    // network, and the failed load then adds its error without taking the list away.
    ASSERT_TRUE(env.waitFor([&] { return cached.state().hasValue(); }));
    EXPECT_EQ(friendsTestIds(cached.state().value()), QStringList{QStringLiteral("usr_old")});
    ASSERT_TRUE(env.waitFor([&] { return cached.state().hasError(); }));
    EXPECT_EQ(friendsTestIds(cached.state().value()), QStringList{QStringLiteral("usr_old")});
    // The first container goes before the second one starts, so the two do not work on the cache
    // at the same time.
    offline.reset();

    // Online: the service's list, and the cache follows it.
    auto online = start(env.client);
    setCurrentUserId(*online, me);
    FriendListNotifier& fresh = online->read(friendsProvider);
    const QStringList service{QStringLiteral("usr_bob"), QStringLiteral("usr_blocked")};
    // Waits for these two ids, not for just any value, because the cached usr_old may well show
    // first.
    ASSERT_TRUE(env.waitFor([&] { return fresh.state().hasValue() && friendsTestIds(fresh.state().value()) == service; }));
    // Waits separately because the list can be on screen before the cache has been written. The
    // stored ids are sorted first, so this checks who is stored and not in which order; usr_old
    // must be gone.
    EXPECT_TRUE(env.waitFor([&] {
        QStringList stored = friendsTestIds(runTask(cache->loadAll()));
        stored.sort();
        return stored == QStringList{QStringLiteral("usr_blocked"), QStringLiteral("usr_bob")};
    }));
    // Drops the container before the database is closed, so that no notifier still uses it.
    online.reset();
    closeNow(*db);
}

// One field may hold a number in either unit or a text. Ten digits are multiplied by a thousand,
// so 1'765'000'000 gives 1'765'000'000'000, while thirteen digits are kept as they are. The
// fraction is dropped before that step: .9 of a second does not turn into 900 milliseconds.
TEST(FriendRequestParsing, times_are_seconds_or_milliseconds_by_size_and_blank_or_zero_is_none) {
    struct Case {
        const char* name;
        Json value;
        // None means that the value is read as no time at all, without an exception. Zero,
        // negative numbers, unreadable text and a boolean all end there.
        std::optional<qint64> ms;
    } cases[] = {
        {"ten digits are seconds", Json(1'765'000'000), 1'765'000'000'000},
        {"thirteen digits are milliseconds", Json(1'765'000'000'123LL), 1'765'000'000'123},
        {"a fraction is cut off", Json(1'765'000'000.9), 1'765'000'000'000},
        {"zero", Json(0), std::nullopt},
        {"negative", Json(-5), std::nullopt},
        {"empty text", Json(""), std::nullopt},
        {"ISO text", Json("2025-12-06T05:46:40.123Z"), 1'765'000'000'123},
        {"unparsable text", Json("yesterday"), std::nullopt},
        {"a boolean", Json(true), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QDateTime> parsed = parseRequestTimestamp(&c.value);
        // Stops on a mismatch, so when there is a parsed time the expected one exists too and can
        // be taken.
        ASSERT_EQ(parsed.has_value(), c.ms.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->toMSecsSinceEpoch(), *c.ms);
        }
    }
    // A null pointer stands for a field that is not there, and gives no time either.
    EXPECT_FALSE(parseRequestTimestamp(nullptr));

    // Loose input that is still accepted: a number as the id becomes the text "7", a peer that is
    // only an id counts as none, and a null greeting is an empty one.
    const FriendRequest noPeer = FriendRequest::fromJson(Json{{"id", 7}, {"peer", "usr_x"}, {"greeting", nullptr}});
    EXPECT_EQ(noPeer.id, QStringLiteral("7"));
    EXPECT_FALSE(noPeer.peer) << "a peer that is no object is none";
    EXPECT_TRUE(noPeer.greeting.isEmpty());
    EXPECT_THROW(FriendRequest::fromJson(Json{{"greeting", 3}}), FormatException);
}

}  // namespace
}  // namespace ostrel::test
