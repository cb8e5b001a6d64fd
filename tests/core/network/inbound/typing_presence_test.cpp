// Typing entries that expire by themselves, and the presence registry's counting and resync.
#include "app/core/providers/presence_registry.h"
#include "app/core/providers/typing_notifier.h"
#include "app/framework/json/json.h"
#include "tests/core/network/ws/ws_test_fakes.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

Envelope typingFrame(const QString& chat, const QString& user, bool typing) {
    return frame(QStringLiteral("typing.update"), {{"is_typing", typing}},
                 {{"chat_id", chat}, {"sender", {{"id", user}}}});
}

TEST(Typing, an_entry_expires_six_seconds_after_its_last_update_and_false_removes_it_at_once) {
    // Time moves only through advance(), so the expiry can be tested to the millisecond without
    // waiting.
    auto scheduler = std::make_shared<FakeScheduler>();
    TypingNotifier typing(Ref(), scheduler);
    typing.apply(typingFrame(QStringLiteral("c"), QStringLiteral("u1"), true));
    scheduler->advance(4000ms);
    // This update arrives at 4000 ms and moves the expiry of "u1" from 6000 to 10000 ms.
    typing.apply(typingFrame(QStringLiteral("c"), QStringLiteral("u1"), true));  // renewed
    typing.apply(typingFrame(QStringLiteral("c"), QStringLiteral("u2"), true));
    typing.apply(typingFrame(QStringLiteral("c"), QStringLiteral("u2"), false));
    EXPECT_FALSE(typing.state().isTyping(QStringLiteral("c"), QStringLiteral("u2")));
    typing.apply(frame(QStringLiteral("typing.update"), {{"is_typing", true}}, {{"chat_id", "c"}}));  // no sender
    // The clock now stands at 9999 ms, well past the first deadline, so "u1" can only still be
    // typing because the renewal replaced it.
    scheduler->advance(5999ms);
    EXPECT_TRUE(typing.state().isTyping(QStringLiteral("c"), QStringLiteral("u1")));
    // 9999 + 51 = 10050 ms, just past the renewed deadline of 10000.
    scheduler->advance(51ms);
    EXPECT_TRUE(typing.state().entries.isEmpty());
}

TEST(Presence, subscriptions_are_counted_and_a_resync_sends_only_the_newest_sixteen) {
    auto scheduler = std::make_shared<FakeScheduler>();
    QStringList sent;
    PresenceRegistry registry(scheduler, [&](const Envelope& e) {
        sent << e.event + QLatin1Char(' ') + jsonString(e.payload.get(), "user_id");
    });
    // The watcher count goes 1, 2, 1 and then 0. Frames are sent only when it leaves zero and when
    // it returns to zero, so the second register and the first unregister send nothing.
    registry.registerUser(QStringLiteral("a"));
    registry.registerUser(QStringLiteral("a"));
    registry.unregisterUser(QStringLiteral("a"));
    EXPECT_EQ(sent, QStringList{QStringLiteral("presence.subscribe a")}) << "one frame for two watchers";
    registry.unregisterUser(QStringLiteral("a"));
    EXPECT_EQ(sent.last(), QStringLiteral("presence.unsubscribe a"));

    for (int i = 0; i < 20; ++i) registry.registerUser(QStringLiteral("u%1").arg(i));
    // Drops the frames sent by the registrations so far, so that what follows counts only the
    // resync.
    sent.clear();
    registry.resyncAll();
    EXPECT_TRUE(sent.isEmpty()) << "nothing while disconnected";
    // Connecting starts a resync by itself. Of u0 to u19 the newest sixteen are u4 to u19, and
    // they are sent oldest first.
    registry.setConnected(true);
    // ASSERT, because first() and last() below need a list that is not empty.
    ASSERT_EQ(sent.size(), 16);
    EXPECT_EQ(sent.first(), QStringLiteral("presence.subscribe u4"));
    EXPECT_EQ(sent.last(), QStringLiteral("presence.subscribe u19"));
    sent.clear();
    // Exactly one period passes, so one more round of 16 frames is expected, not 32.
    scheduler->advance(45s);
    EXPECT_EQ(sent.size(), 16) << "resynced every 45 s while connected";

    // "x" goes in first and is followed by cacheCapacity different keys, one entry more than the
    // cache holds, so the oldest has to leave.
    registry.writeCache(QStringLiteral("x"), Presence{true, 5, true});
    for (int i = 0; i < PresenceRegistry::cacheCapacity; ++i) registry.writeCache(QStringLiteral("p%1").arg(i), Presence{});
    EXPECT_FALSE(registry.cached(QStringLiteral("x"))) << "the oldest entry leaves a full cache";
}

}  // namespace
}  // namespace ostrel::test
