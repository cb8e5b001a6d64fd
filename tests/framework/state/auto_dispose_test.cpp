/*
 * Checks when a provider marked autoDispose is dropped from its container and when something holds
 * it. Listeners, watching providers, a keepAliveFor delay and a keep-alive link each postpone the
 * disposal, and without them it happens on the next event loop turn. The tests move time in two
 * ways: drainEvents runs the queued turn, and the fake scheduler advances the clock for the timed
 * cases. Builders report to two shared counters, which tell a value that survived from one that
 * was dropped and built again.
 */
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"

#include <QHash>
#include <gtest/gtest.h>

namespace ostrel {
namespace auto_dispose_test {
namespace {

using namespace std::chrono_literals;

// These are globals because the providers are constants shared by all the tests, so their builders
// have no access to the fixture. SetUp clears them, or counts from one test would carry over into
// the next.
QHash<QString, int> g_builds;
QHash<QString, int> g_disposes;

// Counts the build at once and registers the matching disposal. The name is captured by copy
// because the callback runs long after the builder has returned.
void track(Ref& ref, const QString& name) {
    ++g_builds[name];
    ref.onDispose([name] { ++g_disposes[name]; });
}

const Provider<int> shortLivedProvider{"shortLivedProvider", [](Ref& ref) {
    track(ref, "short");
    return 1;
}, {.autoDispose = true}};

// With a delay the provider isn't dropped on the next turn but 30 seconds after its last listener
// has left.
const Provider<int> lingeringProvider{"lingeringProvider", [](Ref& ref) {
    track(ref, "lingering");
    return 2;
}, {.autoDispose = true, .keepAliveFor = 30s}};

// Has no autoDispose, so once read it stays and holds the short-lived provider it watches.
const Provider<int> keptWatcherProvider{"keptWatcherProvider", [](Ref& ref) {
    return *ref.watch(shortLivedProvider) + 10;
}};

const Provider<int> autoWatcherProvider{"autoWatcherProvider", [](Ref& ref) {
    track(ref, "autoWatcher");
    return *ref.watch(shortLivedProvider) + 20;
}, {.autoDispose = true}};

// Keeps its value for 30 minutes after it was computed, listeners or not: a timer releases the
// keep-alive link, and disposal cancels the timer.
const Provider<int> cachedProvider{"cachedProvider", [](Ref& ref) {
    track(ref, "cached");
    // The link is shared with the timer callback, which needs it after this builder has returned.
    // Until it is closed the value stays, even with no listener.
    auto link = std::make_shared<KeepAliveLink>(ref.keepAlive());
    const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
    TimerHandle timer = scheduler->singleShot(30min, [link] { link->close(); });
    ref.onDispose([timer]() mutable { timer.cancel(); });
    return 3;
}, {.autoDispose = true}};

const StateProvider<int> bumpProvider{"bumpProvider", [](Ref&) { return 0; }};
// Adds a value that tests can change to one that is disposed automatically, so changing the first
// rebuilds a watcher that depends on both.
const Provider<int> bumpedWatcherProvider{"bumpedWatcherProvider", [](Ref& ref) {
    return *ref.watch(bumpProvider) + *ref.watch(shortLivedProvider);
}};

class AutoDisposeTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_builds.clear();
        g_disposes.clear();
    }

    // Must stay above the container, whose initialiser uses it: members are initialised in the
    // order they are declared. The override makes delays run on this fake clock instead of real
    // time.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{schedulerProvider.overrideWithValue(scheduler)}};
};

TEST_F(AutoDisposeTest, goes_on_the_next_turn_after_its_last_listener_leaves) {
    auto subscription = container.listen(shortLivedProvider, [](auto) {});
    drainEvents();
    EXPECT_TRUE(container.exists(shortLivedProvider));

    subscription.close();
    // Closing only queues the disposal. That gap is what lets a listener come back in time, as the
    // next test relies on.
    EXPECT_TRUE(container.exists(shortLivedProvider)) << "not within the same turn";
    drainEvents();
    EXPECT_FALSE(container.exists(shortLivedProvider));
    EXPECT_EQ(g_disposes["short"], 1);
}

TEST_F(AutoDisposeTest, a_listener_returning_within_the_same_turn_keeps_it) {
    auto first = container.listen(shortLivedProvider, [](auto) {});
    first.close();
    auto second = container.listen(shortLivedProvider, [](auto) {});
    drainEvents();
    EXPECT_TRUE(container.exists(shortLivedProvider));
    EXPECT_EQ(g_builds["short"], 1);
    EXPECT_EQ(g_disposes["short"], 0);
}

TEST_F(AutoDisposeTest, a_plain_read_keeps_it_only_until_the_next_turn) {
    EXPECT_EQ(*container.read(shortLivedProvider), 1);
    // The second read finds the value the first one built, as both happen in the same turn, so
    // there is one build in total.
    EXPECT_EQ(*container.read(shortLivedProvider), 1);
    drainEvents();
    EXPECT_FALSE(container.exists(shortLivedProvider));
    EXPECT_EQ(g_builds["short"], 1);
}

TEST_F(AutoDisposeTest, keep_alive_delay_holds_it_and_a_returning_listener_restarts_the_wait) {
    auto subscription = container.listen(lingeringProvider, [](auto) {});
    subscription.close();
    scheduler->advance(29s);
    EXPECT_TRUE(container.exists(lingeringProvider));

    // The listener returns at 29 s and leaves again, which moves the end of the wait from 30 s to
    // 59 s. The next advance reaches 58 s, past the first deadline but short of the second, and
    // the last second brings the disposal.
    subscription = container.listen(lingeringProvider, [](auto) {});
    subscription.close();
    scheduler->advance(29s);
    EXPECT_TRUE(container.exists(lingeringProvider)) << "the first wait was cancelled by the returning listener";
    scheduler->advance(1s);
    EXPECT_FALSE(container.exists(lingeringProvider));
    EXPECT_EQ(g_builds["lingering"], 1);
    EXPECT_EQ(g_disposes["lingering"], 1);
}

TEST_F(AutoDisposeTest, a_watched_dependency_lives_as_long_as_its_watcher) {
    container.read(keptWatcherProvider);
    drainEvents();
    EXPECT_TRUE(container.exists(shortLivedProvider)) << "watched by a kept provider";
    // Invalidating the watcher, to which nobody listens, ends its hold on the dependency, which
    // then goes on the next turn.
    container.invalidate(keptWatcherProvider);
    drainEvents();
    EXPECT_FALSE(container.exists(shortLivedProvider));

    auto subscription = container.listen(autoWatcherProvider, [](auto) {});
    subscription.close();
    // A single drain is enough for both levels, the watcher and the provider it alone was
    // watching.
    drainEvents();
    EXPECT_FALSE(container.exists(autoWatcherProvider));
    EXPECT_FALSE(container.exists(shortLivedProvider)) << "the chain unwinds once its top is gone";
}

TEST_F(AutoDisposeTest, a_keep_alive_link_holds_it_until_released) {
    container.read(cachedProvider);
    scheduler->advance(29min);
    EXPECT_TRUE(container.exists(cachedProvider));
    // Brings the clock to 30 minutes, where the timer closes the link. Nothing else holds the
    // provider, so it goes.
    scheduler->advance(1min);
    EXPECT_FALSE(container.exists(cachedProvider));
    EXPECT_EQ(g_disposes["cached"], 1);

    container.read(cachedProvider);
    // Disposes the value while its timer is still waiting. Without the cancel in onDispose the
    // timer would stay pending.
    container.invalidate(cachedProvider);
    EXPECT_EQ(scheduler->pendingCount(), 0) << "disposal cancelled the release timer";
}

TEST_F(AutoDisposeTest, a_rebuilt_listener_reclaims_its_auto_dispose_dependency_in_the_same_turn) {
    QList<int> seen;
    auto subscription = container.listen(bumpedWatcherProvider, [&](std::shared_ptr<const int> value) { seen << *value; });
    container.set(bumpProvider, 5);
    drainEvents();
    // The listener isn't called for the initial value of 0 + 1, only for the rebuilt 5 + 1. During
    // the rebuild the watcher takes up the short-lived provider again before the turn ends, so its
    // one build still serves.
    EXPECT_EQ(seen, QList<int>{6});
    EXPECT_EQ(g_builds["short"], 1) << "the dependency survived its watcher's rebuild";
}

}  // namespace
}  // namespace auto_dispose_test
}  // namespace ostrel
