/*
 * Pins down the rules of the provider container: when a build is cached, disposed, rebuilt or
 * reported to listeners. A provider is a descriptor, and its state lives in a container;
 * ref.watch() records the dependencies along which a later set() or invalidate() spreads. Most
 * checks compare counters filled by track(), which a build calls first, with what listeners heard.
 * With a listener somewhere downstream a rebuild happens at once, otherwise it waits for the next
 * read. The later parts cover families, overrides, failing and circular builds, and teardown.
 */
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QHash>
#include <QStringList>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds and disposals per provider name, reset by the fixture.
QHash<QString, int> g_builds;
QHash<QString, int> g_disposes;
// Names in the order their disposal callbacks ran, for checking that dependents go before what
// they depend on.
QStringList g_disposeOrder;

// Call this first in a build: the count and the callback are then in place even if the build
// throws further down.
void track(Ref& ref, const QString& name) {
    ++g_builds[name];
    // The callback outlives this call, so it holds its own copy of the name.
    ref.onDispose([name] {
        ++g_disposes[name];
        g_disposeOrder << name;
    });
}

const StateProvider<int> counterProvider{"counterProvider", [](Ref&) { return 1; }};

const Provider<int> doubledProvider{"doubledProvider", [](Ref& ref) {
    track(ref, "doubled");
    return *ref.watch(counterProvider) * 2;
}};

const Provider<QString> labelProvider{"labelProvider", [](Ref& ref) {
    track(ref, "label");
    return QStringLiteral("n=%1").arg(*ref.watch(doubledProvider));
}};

class ProviderContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_builds.clear();
        g_disposes.clear();
        g_disposeOrder.clear();
    }
};

TEST_F(ProviderContainerTest, watcher_is_rebuilt_after_the_watched_provider_changes) {
    ProviderContainer container;
    EXPECT_EQ(*container.read(doubledProvider), 2);
    // Answered from the cached state, so the build count stays at 1.
    EXPECT_EQ(*container.read(doubledProvider), 2);
    EXPECT_EQ(g_builds["doubled"], 1);

    container.set(counterProvider, 5);
    EXPECT_EQ(g_disposes["doubled"], 1) << "the old build is disposed at once";
    EXPECT_FALSE(container.exists(doubledProvider)) << "nobody listens, so it waits for the next read";
    EXPECT_EQ(*container.read(doubledProvider), 10);
    EXPECT_EQ(g_builds["doubled"], 2);
}

TEST_F(ProviderContainerTest, listened_dependents_are_rebuilt_through_the_chain_and_told) {
    ProviderContainer container;
    QStringList seen;
    // Listening builds the chain from label through doubled to counter, but does not call the
    // listener for that first value.
    auto subscription = container.listen(labelProvider, [&](std::shared_ptr<const QString> label) { seen << *label; });
    EXPECT_TRUE(seen.isEmpty());

    container.set(counterProvider, 3);
    EXPECT_EQ(seen, QStringList{"n=6"});
    EXPECT_EQ(g_builds["doubled"], 2);
    EXPECT_EQ(g_disposes["label"], 1);

    // 3 + 1 = 4, doubled to 8, so one update runs through both dependents.
    container.update(counterProvider, [](int value) { return value + 1; });
    EXPECT_EQ(seen, (QStringList{"n=6", "n=8"}));

    subscription.close();
    EXPECT_FALSE(subscription.isActive());
    // With the listener closed the change is no longer reported, so seen keeps its two entries.
    container.set(counterProvider, 10);
    EXPECT_EQ(seen.size(), 2);
}

const StateProvider<bool> useLeftProvider{"useLeftProvider", [](Ref&) { return true; }};
const StateProvider<int> leftProvider{"leftProvider", [](Ref&) { return 1; }};
const StateProvider<int> rightProvider{"rightProvider", [](Ref&) { return 2; }};
const Provider<int> pickedProvider{"pickedProvider", [](Ref& ref) {
    track(ref, "picked");
    // The conditional evaluates one branch, so a build depends on useLeft and on either left or
    // right, not on both.
    return *ref.watch(useLeftProvider) ? *ref.watch(leftProvider) : *ref.watch(rightProvider);
}};

TEST_F(ProviderContainerTest, a_dependency_the_new_build_no_longer_watches_is_dropped) {
    ProviderContainer container;
    QList<int> seen;
    auto subscription = container.listen(pickedProvider, [&](std::shared_ptr<const int> value) { seen << *value; });

    container.set(useLeftProvider, false);
    EXPECT_EQ(seen, QList<int>{2});
    // The second build watched right, so this change starts nothing: the count stays at the first
    // build plus the one for the switch.
    container.set(leftProvider, 10);
    EXPECT_EQ(g_builds["picked"], 2) << "left was watched only by the first build";
    container.set(rightProvider, 20);
    EXPECT_EQ(seen, (QList<int>{2, 20}));
}

TEST_F(ProviderContainerTest, fire_immediately_calls_the_listener_with_the_current_value) {
    ProviderContainer container;
    QList<int> seen;
    // The option makes listen() itself call the listener, here with 1 * 2 = 2, before any change.
    auto subscription = container.listen(
        doubledProvider, [&](std::shared_ptr<const int> value) { seen << *value; }, {.fireImmediately = true});
    EXPECT_EQ(seen, QList<int>{2});
}

// Has no operator==, so sessions cannot be compared as a whole. The comparison that stops a token
// change happens one step later, on the user id.
struct Session {
    qint64 userId = 0;
    QString token;
};
const StateProvider<Session> sessionProvider{"sessionProvider", [](Ref&) { return Session{1, "t1"}; }};
// Narrows the session to the one field its watchers need. A new token rebuilds this provider, the
// id comes out equal, and the change goes no further.
const Provider<qint64> userIdProvider{"userIdProvider", [](Ref& ref) { return ref.watch(sessionProvider)->userId; }};
const Provider<QString> perUserStoreProvider{"perUserStoreProvider", [](Ref& ref) {
    track(ref, "store");
    return QStringLiteral("store-%1").arg(*ref.watch(userIdProvider));
}};

TEST_F(ProviderContainerTest, a_rebuild_to_an_equal_value_leaves_what_depends_on_it_alone) {
    ProviderContainer container;
    QStringList stores;
    QList<qint64> ids;
    auto onStore = container.listen(perUserStoreProvider, [&](std::shared_ptr<const QString> store) { stores << *store; });
    auto onId = container.listen(userIdProvider, [&](std::shared_ptr<const qint64> id) { ids << *id; });
    // Kept to compare identity: two shared_ptrs are equal when they point to the same object, so
    // an equal text in a new object would not pass the check below.
    const std::shared_ptr<const QString> before = container.read(perUserStoreProvider);

    container.set(sessionProvider, Session{1, "t2"});  // a token refresh: same user
    EXPECT_EQ(g_disposes["store"], 0);
    EXPECT_TRUE(stores.isEmpty());
    EXPECT_TRUE(ids.isEmpty());
    EXPECT_EQ(container.read(perUserStoreProvider), before) << "the very same state, not a rebuilt copy";

    container.set(sessionProvider, Session{2, "t3"});  // another user
    EXPECT_EQ(g_disposes["store"], 1);
    EXPECT_EQ(stores, QStringList{"store-2"});
    EXPECT_EQ(ids, QList<qint64>{2});

    container.set(counterProvider, 1);  // setting an equal value is no change
    int heard = 0;
    auto onCounter = container.listen(counterProvider, [&](auto) { ++heard; });
    container.set(counterProvider, 1);
    EXPECT_EQ(heard, 0);
}

// A signed-in user, that user's database, a repository over it, and views that watch both the
// user and the repository.
const StateProvider<QString> signedInProvider{"signedInProvider", [](Ref&) { return QStringLiteral("ann"); }};
// Forms the longer of two paths from the user to a view: user, database, repository, view. The
// view also watches the user directly, so one change reaches it from two sides.
const Provider<QString> userDatabaseProvider{"userDatabaseProvider", [](Ref& ref) {
    return QStringLiteral("db-") + *ref.watch(signedInProvider);
}};
const Provider<QString> userRepositoryProvider{"userRepositoryProvider", [](Ref& ref) {
    return QStringLiteral("repo over ") + *ref.watch(userDatabaseProvider);
}};
// Records what every view build saw, including one that a later build would replace, which a read
// at the end could not show. The fixture does not clear this list; the test does.
QStringList g_viewBuilds;
const ProviderFamily<QString, int> userViewProvider{"userViewProvider", [](Ref& ref, const int& n) {
    // If this ran before the repository was renewed, it would give "bob with repo over db-ann".
    const QString built = *ref.watch(signedInProvider) + QStringLiteral(" with ") + *ref.watch(userRepositoryProvider);
    g_viewBuilds << built;
    return built + QStringLiteral(" #%1").arg(n);
}};

TEST_F(ProviderContainerTest, a_change_never_builds_a_dependent_with_one_new_value_and_one_stale) {
    ProviderContainer container;
    std::vector<ProviderSubscription> views;
    // Each member is a dependent of its own with its own listener, so the change below rebuilds
    // them without waiting for a read.
    for (int n = 0; n < 12; ++n) views.push_back(container.listen(userViewProvider(n), [](auto) {}));
    // Drops the first builds, which rightly say "ann" and would fail the loop below.
    g_viewBuilds.clear();

    container.set(signedInProvider, QStringLiteral("bob"));
    // Without this an empty list would let the loop pass with nothing checked.
    ASSERT_FALSE(g_viewBuilds.isEmpty());
    for (const QString& built : g_viewBuilds) EXPECT_EQ(built, QStringLiteral("bob with repo over db-bob"));
    for (int n = 0; n < 12; ++n) EXPECT_EQ(*container.read(userViewProvider(n)), QStringLiteral("bob with repo over db-bob #%1").arg(n));
}

// ---- families ----------------------------------------------------------------------------------

struct SearchKey {
    QString chatId;
    QString query;
    // Family members are looked up by argument, so two keys with the same chat and query have to
    // compare equal to reach the same member.
    bool operator==(const SearchKey&) const = default;
};
// Has to use the same fields as operator==: equal keys must hash alike, or a lookup could miss an
// existing member. Being in SearchKey's namespace lets argument-dependent lookup find it.
size_t qHash(const SearchKey& key, size_t seed) { return qHashMulti(seed, key.chatId, key.query); }

const ProviderFamily<QString, qint64> userNameProvider{"userNameProvider", [](Ref&, const qint64& id) {
    return QStringLiteral("user-%1").arg(id);
}};
const StateProviderFamily<QString, QString> draftProvider{"draftProvider", [](Ref&, const QString&) { return QString(); }};
const ProviderFamily<QString, SearchKey> searchProvider{"searchProvider", [](Ref&, const SearchKey& key) -> QString {
    return key.chatId + QLatin1Char(':') + key.query;
}};
// Needs no hash of its own, since Qt provides qHash for std::pair. The key {"abc", 4} gives 3 + 4
// = 7.
const ProviderFamily<int, std::pair<QString, int>> pairProvider{"pairProvider", [](Ref&, const std::pair<QString, int>& key) {
    return int(key.first.size()) + key.second;
}};

TEST_F(ProviderContainerTest, family_members_are_one_descriptor_per_argument_with_separate_state) {
    // Compares addresses: the family hands out a reference to one descriptor per argument, so
    // separate calls with equal arguments name the same provider.
    EXPECT_EQ(&userNameProvider(1), &userNameProvider(1));
    EXPECT_NE(&userNameProvider(1), &userNameProvider(2));
    EXPECT_EQ(userNameProvider(42).name(), "userNameProvider(42)");
    EXPECT_EQ(&searchProvider({"c1", "hi"}), &searchProvider({"c1", "hi"}));
    EXPECT_NE(&searchProvider({"c1", "hi"}), &searchProvider({"c2", "hi"}));

    ProviderContainer container;
    EXPECT_EQ(*container.read(userNameProvider(1)), "user-1");
    EXPECT_EQ(*container.read(userNameProvider(2)), "user-2");
    EXPECT_EQ(*container.read(searchProvider({"c1", "hi"})), "c1:hi");
    EXPECT_EQ(*container.read(pairProvider({"abc", 4})), 7);

    // Sets one member; chat-b is still built from the family's own factory.
    container.set(draftProvider("chat-a"), QStringLiteral("hello"));
    EXPECT_EQ(*container.read(draftProvider("chat-a")), "hello");
    EXPECT_EQ(*container.read(draftProvider("chat-b")), "");
}

// ---- overrides ---------------------------------------------------------------------------------

TEST_F(ProviderContainerTest, overrides_replace_values_factories_and_families_in_their_container_only) {
    // Covers four forms: a new factory for one provider, a fixed value for one provider, a new
    // factory for a whole family, and a fixed value for a single member of that family.
    ProviderContainer container({
        doubledProvider.overrideWith([](Ref& ref) { return *ref.watch(counterProvider) * 100; }),
        labelProvider.overrideWithValue(QStringLiteral("fixed")),
        userNameProvider.overrideWith([](Ref&, const qint64& id) { return QStringLiteral("fake-%1").arg(id); }),
        userNameProvider(3).overrideWithValue(QStringLiteral("three")),
    });
    EXPECT_EQ(*container.read(labelProvider), "fixed");
    EXPECT_EQ(*container.read(userNameProvider(7)), "fake-7");
    EXPECT_EQ(*container.read(userNameProvider(3)), "three") << "a member's own override wins over its family's";

    QList<int> seen;
    auto subscription = container.listen(doubledProvider, [&](std::shared_ptr<const int> value) { seen << *value; });
    // The replaced factory watches counterProvider as well, so the change gives 2 * 100 = 200.
    container.set(counterProvider, 2);
    EXPECT_EQ(seen, QList<int>{200}) << "an overriding factory tracks its own dependencies";

    // Uses the same descriptors without overrides and gets the ordinary results, since overrides
    // belong to the container and not to the provider.
    ProviderContainer plain;
    EXPECT_EQ(*plain.read(labelProvider), "n=2");
    EXPECT_EQ(*plain.read(userNameProvider(7)), "user-7");
}

TEST_F(ProviderContainerTest, overriding_the_same_provider_twice_is_refused) {
    // The duplicate is refused while the container is being constructed, even though neither value
    // has been read.
    EXPECT_THROW(ProviderContainer({counterProvider.overrideWithValue(1), counterProvider.overrideWithValue(2)}),
                 ProviderException);
}

// ---- failures ----------------------------------------------------------------------------------

const StateProvider<bool> failingProvider{"failingProvider", [](Ref&) { return true; }};
const Provider<int> flakyProvider{"flakyProvider", [](Ref& ref) {
    track(ref, "flaky");
    // The watch comes before the throw, so even a failed build has recorded what it depends on and
    // can be retried when that changes.
    if (*ref.watch(failingProvider)) throw AppException(QStringLiteral("flaky failed"));
    return 7;
}};
// Has no handling of its own: an exception from the watched build passes through watch() to
// whoever reads this provider.
const Provider<int> flakyPlusOneProvider{"flakyPlusOneProvider", [](Ref& ref) { return *ref.watch(flakyProvider) + 1; }};

TEST_F(ProviderContainerTest, a_failing_build_reaches_the_reader_and_is_tried_again_next_time) {
    ProviderContainer container;
    // Each of the two reads runs the flaky build again, which gives two builds and two disposals.
    EXPECT_THROW(container.read(flakyPlusOneProvider), AppException);
    EXPECT_THROW(container.read(flakyPlusOneProvider), AppException);
    EXPECT_EQ(g_builds["flaky"], 2) << "a failure is not cached";
    EXPECT_EQ(g_disposes["flaky"], 2) << "what the failed build registered is cleaned up";
    EXPECT_FALSE(container.exists(flakyProvider));
    // listen() has to build first, so it throws as well and hands back no subscription.
    EXPECT_THROW(auto subscription = container.listen(flakyProvider, [](auto) {}), AppException);

    container.set(failingProvider, false);
    EXPECT_EQ(*container.read(flakyPlusOneProvider), 8);
}

TEST_F(ProviderContainerTest, listeners_hear_again_once_a_failing_rebuild_recovers) {
    ProviderContainer container;
    // Set before listening, because listen() would throw on a failing first build. The starting
    // value is 7 + 1 = 8.
    container.set(failingProvider, false);
    QList<int> seen;
    auto subscription = container.listen(flakyPlusOneProvider, [&](std::shared_ptr<const int> value) { seen << *value; });

    container.set(failingProvider, true);  // the rebuild for the listener fails and is logged
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_TRUE(subscription.isActive());

    // The listener is told 8 although the last good value was 8 too: after a failure, the
    // recovered value is reported even if it equals the one before.
    container.set(failingProvider, false);  // the failed build still watches failingProvider
    EXPECT_EQ(seen, QList<int>{8});
}

// Declared ahead because the two providers refer to each other.
const Provider<int>& cycleB();
const Provider<int>& cycleA() {
    // The lambda calls cycleB() when the provider is built, not while the static is initialised,
    // so creating the two descriptors does not recurse.
    static const Provider<int> provider{"cycleA", [](Ref& ref) { return *ref.watch(cycleB()) + 1; }};
    return provider;
}
const Provider<int>& cycleB() {
    static const Provider<int> provider{"cycleB", [](Ref& ref) { return *ref.watch(cycleA()) + 1; }};
    return provider;
}
// May name itself because it has static storage and needs no capture; the lambda uses it when a
// container builds it, after initialisation.
const Provider<int> selfWatchingProvider{"selfWatching", [](Ref& ref) { return *ref.watch(selfWatchingProvider); }};
// Goes through read() instead of watch(), so a cycle is also covered where no dependency would be
// recorded.
const Provider<int> selfReadingProvider{"selfReading", [](Ref& ref) { return *ref.read(selfReadingProvider); }};

TEST_F(ProviderContainerTest, a_provider_depending_on_itself_is_reported) {
    ProviderContainer container;
    for (const Provider<int>* provider : {&cycleA(), &selfWatchingProvider, &selfReadingProvider}) {
        SCOPED_TRACE(provider->name().toStdString());
        // Caught by hand and not with EXPECT_THROW, because the message is checked too: it has to
        // contain the provider's name.
        try {
            container.read(*provider);
            ADD_FAILURE() << "no cycle reported";
        } catch (const CircularDependencyException& error) {
            EXPECT_TRUE(error.message().contains(provider->name())) << error.message().toStdString();
        }
        // The aborted build leaves no state behind, so the later read of the other half of the
        // cycle meets the error afresh.
        EXPECT_FALSE(container.exists(*provider));
    }
    EXPECT_THROW(container.read(cycleB()), CircularDependencyException) << "reported again, not cached";
    EXPECT_EQ(*container.read(doubledProvider), 2) << "the container stays usable";
}

const Provider<int> meddlingProvider{"meddlingProvider", [](Ref& ref) {
    const int value = *ref.watch(counterProvider);
    // Changes the value this build has just watched. Rebuilding would not settle, since each round
    // raises the counter again: 1 to 2, 2 to 3 and so on.
    ref.container().set(counterProvider, value + 1);
    return value;
}};

TEST_F(ProviderContainerTest, a_build_that_changes_what_it_watches_fails_instead_of_looping) {
    ProviderContainer container;
    try {
        container.read(meddlingProvider);
        ADD_FAILURE() << "the build was accepted";
    } catch (const ProviderException& error) {
        // The message names both the provider that changed and the build that was running.
        EXPECT_TRUE(error.message().contains("counterProvider changed while meddlingProvider")) << error.message().toStdString();
    }
    EXPECT_FALSE(container.exists(meddlingProvider));
}

// ---- listeners, invalidation, teardown ---------------------------------------------------------

TEST_F(ProviderContainerTest, listeners_may_change_state_and_unsubscribe_others_without_reentry) {
    ProviderContainer container;
    int depth = 0;
    int maxDepth = 0;
    QList<int> secondSeen;
    // Declared before the first listener, which captures it by reference, and assigned further
    // down, before any change is made.
    ProviderSubscription third;
    auto first = container.listen(counterProvider, [&](std::shared_ptr<const int> value) {
        // Counts listener calls in progress across the first two listeners. If set() delivered
        // from inside a listener, this would reach 2.
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        // The condition ends the reaction: the 2 set here is delivered in turn and does not match
        // again.
        if (*value == 1) container.set(counterProvider, 2);  // reacts to its own provider
        third.close();
        --depth;
    });
    auto second = container.listen(counterProvider, [&](std::shared_ptr<const int> value) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        secondSeen << *value;
        --depth;
    });
    bool thirdCalled = false;
    third = container.listen(counterProvider, [&](auto) { thirdCalled = true; });

    // In this round the first listener closes the third before its turn comes. The starting value
    // 1 was not announced, so the reaction to 1 waits for the next set.
    container.set(counterProvider, 5);
    container.set(counterProvider, 1);
    EXPECT_EQ(maxDepth, 1) << "a change made by a listener is delivered after it returns";
    EXPECT_FALSE(thirdCalled) << "closed by an earlier listener of the same round";
    // Checks the last value heard, which has to be the 2 set by the first listener and not the 1
    // that set it off.
    EXPECT_EQ(secondSeen.last(), 2);
    EXPECT_EQ(*container.read(counterProvider), 2);
}

TEST_F(ProviderContainerTest, invalidate_disposes_now_and_rebuilds_at_once_only_for_listeners) {
    ProviderContainer container;
    container.read(doubledProvider);
    // Nobody listens, so the state is dropped and the build count stays at 1 until refresh()
    // raises it to 2.
    container.invalidate(doubledProvider);
    EXPECT_EQ(g_disposes["doubled"], 1);
    EXPECT_FALSE(container.exists(doubledProvider));
    EXPECT_EQ(g_builds["doubled"], 1);
    EXPECT_EQ(*container.refresh(doubledProvider), 2);
    EXPECT_EQ(g_builds["doubled"], 2);

    int heard = 0;
    auto subscription = container.listen(labelProvider, [&](auto) { ++heard; });
    // The rebuild gives 2 again, so the label above it is neither disposed nor rebuilt.
    container.invalidate(doubledProvider);
    EXPECT_EQ(g_disposes["doubled"], 2);
    EXPECT_EQ(g_builds["doubled"], 3) << "still needed by a listened provider: rebuilt at once";
    EXPECT_EQ(g_disposes["label"], 0) << "it came out equal, so its watcher keeps its state";
    // Invalidated directly, the label is disposed and rebuilt even though nothing below it
    // changed. It is "n=2" again, so the listener stays silent until the counter becomes 4.
    container.invalidate(labelProvider);
    EXPECT_EQ(g_disposes["label"], 1);
    EXPECT_TRUE(container.exists(labelProvider));
    EXPECT_EQ(heard, 0) << "a listener hears of new values, not of equal rebuilds";
    container.set(counterProvider, 4);
    EXPECT_EQ(heard, 1);
}

const StateProvider<int> rootProvider{"rootProvider", [](Ref& ref) {
    track(ref, "root");
    return 1;
}};
const Provider<int> middleProvider{"middleProvider", [](Ref& ref) {
    track(ref, "middle");
    return *ref.watch(rootProvider);
}};
const Provider<int> leafProvider{"leafProvider", [](Ref& ref) {
    track(ref, "leaf");
    // Watches root both directly and through middle, so root has to outlast both. C++ does not fix
    // which operand runs first, but middle depends on root either way, so the expected disposal
    // order holds.
    return *ref.watch(middleProvider) + *ref.watch(rootProvider);
}};

TEST_F(ProviderContainerTest, dispose_goes_from_dependents_to_dependencies_and_ends_everything) {
    // Held by pointer so that the test can destroy the container while the subscription still
    // exists.
    auto container = std::make_unique<ProviderContainer>();
    auto subscription = container->listen(leafProvider, [](auto) {});
    container->dispose();
    EXPECT_EQ(g_disposeOrder, (QStringList{"leaf", "middle", "root"}));
    EXPECT_FALSE(subscription.isActive());
    EXPECT_THROW(container->read(rootProvider), ProviderDisposedException);
    // After disposal a read throws, whereas an invalidation is accepted quietly.
    EXPECT_NO_THROW(container->invalidate(rootProvider));
    container.reset();
    subscription.close();  // after the container is gone: nothing to do, nothing to crash
    // Disposed explicitly and then destroyed, the container ran root's callback once.
    EXPECT_EQ(g_disposes["root"], 1);
}

TEST_F(ProviderContainerTest, the_clock_follows_the_scheduler_override) {
    auto scheduler = std::make_shared<FakeScheduler>();
    // Only the scheduler is overridden; clockProvider keeps its own factory and still reports the
    // fake time.
    ProviderContainer container({schedulerProvider.overrideWithValue(scheduler)});
    scheduler->advance(std::chrono::minutes(5));
    EXPECT_EQ((*container.read(clockProvider))->nowMs(), scheduler->nowMs());
}

}  // namespace
}  // namespace ostrel
