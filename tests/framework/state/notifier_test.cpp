/*
 * Checks providers that own a mutable notifier object. A call such as increment() goes through
 * setState to the listeners and to providers that watch the notifier, while an invalidation or a
 * changed dependency puts a new object in its place. A replaced notifier is cut off at once but
 * deleted later, so tests call drainEvents() before they check g_destroyed; disposing the
 * container deletes without that delay.
 */
#include "app/framework/async/event_loop.h"
#include "app/framework/state/providers.h"

#include <QPointer>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

int g_destroyed = 0;

class CounterNotifier final : public Notifier<int> {
public:
    CounterNotifier(Ref ref, int start) : Notifier(std::move(ref), start) {}
    ~CounterNotifier() override { ++g_destroyed; }

    void increment() { setState(state() + 1); }
    /// Starts over from a fresh build, then keeps running on the retired object.
    void restart() {
        // With a listener present the replacement is built during this call. This object stays
        // allocated until events are drained, so the next line still runs on a live object, but
        // its -1 reaches nobody.
        ref().invalidateSelf();
        setState(-1);
    }
};

const StateProvider<int> startProvider{"startProvider", [](Ref&) { return 0; }};
const NotifierProvider<CounterNotifier> counterNotifierProvider{"counterNotifierProvider", [](Ref& ref) {
    // Watching the start value means that a change to it creates a new notifier; the existing one
    // is not adjusted.
    return std::make_unique<CounterNotifier>(ref, *ref.watch(startProvider));
}};
const Provider<QString> counterTextProvider{"counterTextProvider", [](Ref& ref) {
    // Watching a notifier also follows its state: increment() keeps the same object, yet this text
    // is computed again.
    return QString::number(ref.watch(counterNotifierProvider).state());
}};
// The count starts at the length of the chat id: "ab" starts at 2 and "abcd" at 4.
const NotifierProviderFamily<CounterNotifier, QString> chatCounterProvider{
    "chatCounterProvider", [](Ref& ref, const QString& chatId) { return std::make_unique<CounterNotifier>(ref, int(chatId.size())); }};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override { g_destroyed = 0; }
};

TEST_F(NotifierTest, changed_reaches_listeners_and_watchers) {
    ProviderContainer container;
    QList<int> states;
    QStringList texts;
    auto onNotifier = container.listen(counterNotifierProvider, [&](CounterNotifier& notifier) { states << notifier.state(); });
    auto onText = container.listen(counterTextProvider, [&](std::shared_ptr<const QString> text) { texts << *text; });

    container.read(counterNotifierProvider).increment();
    container.read(counterNotifierProvider).increment();
    EXPECT_EQ(states, (QList<int>{1, 2}));
    EXPECT_EQ(texts, (QStringList{"1", "2"}));
}

TEST_F(NotifierTest, a_new_notifier_replaces_the_old_when_what_it_watches_changes) {
    ProviderContainer container;
    // A QPointer turns null when its object is deleted, so it can tell a notifier that is retired
    // from one that is gone.
    QPointer<CounterNotifier> first = &container.read(counterNotifierProvider);
    const AliveToken firstAlive = first->aliveToken();
    // Shares ownership of the state as it was, so it still reads 0 after the notifier has been
    // replaced and incremented.
    const std::shared_ptr<const int> snapshot = first->stateSnapshot();
    QList<int> seen;
    auto subscription = container.listen(counterNotifierProvider, [&](CounterNotifier& notifier) { seen << notifier.state(); });

    container.set(startProvider, 10);
    EXPECT_FALSE(firstAlive) << "the old notifier is dead at once";
    EXPECT_FALSE(first->ref().mounted());
    EXPECT_EQ(seen, QList<int>{10}) << "listeners get the new notifier";
    EXPECT_EQ(*snapshot, 0);
    first->increment();  // a late call on the retired notifier reaches nobody
    EXPECT_EQ(seen, QList<int>{10});
    // The deferred deletion happens here; until then first may still be dereferenced.
    drainEvents();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(NotifierTest, a_notifier_may_invalidate_itself_in_the_middle_of_its_own_method) {
    ProviderContainer container;
    QList<int> seen;
    auto subscription = container.listen(counterNotifierProvider, [&](CounterNotifier& notifier) { seen << notifier.state(); });
    container.read(counterNotifierProvider).increment();
    // The state is 1 before this call. The fresh build starts from startProvider's 0, which is the
    // second value heard.
    container.read(counterNotifierProvider).restart();
    EXPECT_EQ(seen, (QList<int>{1, 0})) << "the fresh build is heard, the retired one's last state is not";
    drainEvents();
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(container.read(counterNotifierProvider).state(), 0);
}

TEST_F(NotifierTest, family_members_and_overrides_each_own_their_notifier) {
    ProviderContainer container({counterNotifierProvider.overrideWith([](Ref& ref) { return std::make_unique<CounterNotifier>(ref, 99); })});
    EXPECT_EQ(container.read(counterNotifierProvider).state(), 99);
    container.read(chatCounterProvider("ab")).increment();
    EXPECT_EQ(container.read(chatCounterProvider("ab")).state(), 3);
    EXPECT_EQ(container.read(chatCounterProvider("abcd")).state(), 4);

    container.dispose();
    // The three are the overridden notifier at 99 and the members "ab" and "abcd". No
    // drainEvents() is needed before the count.
    EXPECT_EQ(g_destroyed, 3) << "teardown deletes notifiers at once";
}

}  // namespace
}  // namespace ostrel
