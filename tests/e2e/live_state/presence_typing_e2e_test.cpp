// Presence and typing as a peer sees them while the user runs two devices, with the inbound
// handlers wired as the running app wires them.
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/typing_notifier.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/live_state/live_device.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

class PresenceTypingE2e : public ::testing::Test {
protected:
    void SetUp() override {
        service::createDevUser(fixture.service(), QStringLiteral("Alice"), alice.userId);
        service::createDevUser(fixture.service(), QStringLiteral("Bob"), bob.userId);
        chat = fixture.service().realtime().ensureDirectChat(alice.userId, bob.userId);
        for (LiveDevice* device : {&alice, &aliceLaptop, &bob}) device->start();
        ASSERT_TRUE(waitUntil(fixture, [&] { return alice.connected() && aliceLaptop.connected() && bob.connected(); }));
    }

    /// Alice's presence as Bob's chat header shows it.
    Presence seenByBob() { return bob.container->read(presenceProvider(alice.userId)).state(); }
    bool bobSeesTyping() { return bob.container->read(typingStatusProvider).state().isTyping(chat, alice.userId); }
    /// Lets fake time pass in small steps, so heartbeats and their answers keep the connections up.
    void pass(std::chrono::milliseconds span) {
        for (std::chrono::milliseconds left = span; left > 0ms; left -= 200ms)
            fixture.fakeScheduler().advance(std::min(left, 200ms));
    }
    /// Runs the loopback traffic with the clock standing still; false after a generous real bound.
    bool withoutTimePassing(const std::function<bool()>& done) {
        QElapsedTimer bound;
        bound.start();
        while (!done()) {
            if (bound.elapsed() > 20'000) return false;
            fixture.fakeScheduler().advance(0ms);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    void aliceTypes(LiveDevice& device) {
        device.ws().sendUplink(frame(QStringLiteral("typing.update"), {{"is_typing", true}},
                                     {{"chat_id", chat}, {"chat_type", "direct"}, {"to", {{"id", chat}, {"type", "direct"}}}}));
    }

    ServiceFixture fixture;
    LiveDevice alice{fixture, QStringLiteral("usr_alice"), QStringLiteral("dev-alice-desk")};
    LiveDevice aliceLaptop{fixture, QStringLiteral("usr_alice"), QStringLiteral("dev-alice-laptop")};
    LiveDevice bob{fixture, QStringLiteral("usr_bob"), QStringLiteral("dev-bob")};
    QString chat;
};

TEST_F(PresenceTypingE2e, the_user_stays_online_while_any_device_is_and_goes_offline_with_the_last) {
    ProviderSubscription header = bob.container->listen(presenceProvider(alice.userId), [](const auto&) {});
    ASSERT_TRUE(waitUntil(fixture, [&] { return seenByBob().known && seenByBob().online; }));

    // The laptop goes away, the desk stays; a resync of Bob's subscriptions changes nothing.
    aliceLaptop.stop();
    pass(3s);
    EXPECT_TRUE(seenByBob().online);
    pass(PresenceRegistry::resyncInterval + 1s);
    ASSERT_TRUE(alice.connected());
    EXPECT_TRUE(seenByBob().online) << "Alice's desk is still connected";

    // The last device goes: offline, seen when it left.
    const qint64 left = fixture.scheduler().nowMs();
    alice.stop();
    ASSERT_TRUE(waitUntil(fixture, [&] { return !seenByBob().online; }, 5s));
    ASSERT_TRUE(seenByBob().lastSeenAt);
    EXPECT_GE(*seenByBob().lastSeenAt, left);
    EXPECT_LE(*seenByBob().lastSeenAt, left + 2000);

    // Either device coming back brings her back.
    aliceLaptop.start();
    EXPECT_TRUE(waitUntil(fixture, [&] { return seenByBob().online; }, 5s));
}

TEST_F(PresenceTypingE2e, a_return_noticed_first_by_another_watcher_still_reaches_everyone) {
    service::createDevUser(fixture.service(), QStringLiteral("Carol"), QStringLiteral("usr_carol"));
    LiveDevice carol{fixture, QStringLiteral("usr_carol"), QStringLiteral("dev-carol")};
    carol.start();
    ProviderSubscription header = bob.container->listen(presenceProvider(alice.userId), [](const auto&) {});
    ASSERT_TRUE(waitUntil(fixture, [&] { return carol.connected() && seenByBob().online; }));
    alice.stop();
    aliceLaptop.stop();
    ASSERT_TRUE(waitUntil(fixture, [&] { return !seenByBob().online; }, 5s));

    // Alice is back, and Carol asks about her before the service's next look at its connections.
    alice.start();
    ASSERT_TRUE(withoutTimePassing([&] { return alice.connected(); }));
    ProviderSubscription carolsView = carol.container->listen(presenceProvider(alice.userId), [](const auto&) {});
    ASSERT_TRUE(withoutTimePassing([&] { return carol.container->read(presenceProvider(alice.userId)).state().online; }));

    pass(2s);
    EXPECT_TRUE(seenByBob().online) << "Bob learns it from the service, not from his next resync";
}

TEST_F(PresenceTypingE2e, a_message_ends_its_senders_typing_at_once) {
    aliceTypes(aliceLaptop);
    ASSERT_TRUE(waitUntil(fixture, [&] { return bobSeesTyping(); }, 2s));

    // She sends from the other device: the line goes with the message, long before it would run out.
    const qint64 typed = fixture.scheduler().nowMs();
    runTask(alice.open(chat).sendText(QStringLiteral("here"), bob.userId, QStringLiteral("direct")));
    ASSERT_TRUE(waitUntil(fixture, [&] { return !bobSeesTyping(); }, 2s));
    EXPECT_LT(fixture.scheduler().nowMs() - typed, TypingNotifier::ttlMs / 2);
}

}  // namespace
}  // namespace ostrel::test
