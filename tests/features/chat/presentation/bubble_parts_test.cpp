// The small parts messages share: the spinner that waits before it shows, and the sender's avatar
// with the name this chat gives the sender.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/widgets/avatars.h"
#include "app/features/chat/presentation/bubbles/delayed_sending_indicator.h"
#include "app/features/chat/presentation/bubbles/sender_avatar.h"
#include "tests/features/chat/presentation/media_bubble_window.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Checks two small widgets on fake time: an indicator that takes no room until its delay is over,
// and an avatar whose name depends on the chat it appears in. The avatar tests share a fixture
// that sets a profile nickname, a friend's remark and one direct chat, then build avatars through
// a helper that waits for the expected name. Mouse events are sent directly to the widgets, while
// long presses are produced by advancing the scheduler between press and release.
TEST(DelayedSendingIndicator, shows_nothing_until_the_delay_has_passed) {
    FakeScheduler scheduler;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* spinner = new QLabel(QStringLiteral("sending"));
    auto* indicator = new DelayedSendingIndicator(scheduler, spinner);
    layout->addWidget(indicator);
    window.show();

    // The two steps enclose the delay: nothing at 1400 ms, revealed at 1500 ms. Fake time moves
    // only on advance, so the result does not depend on the machine's speed.
    scheduler.advance(1400ms);
    EXPECT_FALSE(indicator->isRevealed());
    // While it waits, the indicator has no size at all, so it leaves no gap in the row.
    EXPECT_EQ(indicator->size(), QSize(0, 0));
    EXPECT_FALSE(spinner->isVisible());
    scheduler.advance(100ms);
    // The reveal changes the layout, and a couple of frames let it take effect before the width is
    // read.
    test::frames(2);
    EXPECT_TRUE(indicator->isRevealed());
    EXPECT_TRUE(spinner->isVisible());
    EXPECT_GT(indicator->width(), 0);

    auto* gone = new DelayedSendingIndicator(scheduler, new QLabel(QStringLiteral("x")));
    delete gone;
    // Zero covers both indicators: the first one's timer has fired by now, and the second was
    // deleted before its own could.
    EXPECT_EQ(scheduler.pendingCount(), 0) << "disposal cancels the timer";
}

/// A signed-out chat list (nothing loads or syncs), holding the chats a test puts in.
struct QuietChatListWindow : test::MediaBubbleWindow {
    QuietChatListWindow()
        : test::MediaBubbleWindow({chatListProvider.overrideWith([this](Ref& ref) {
              // `scheduler` belongs to the base class and is read when the provider is first
              // built, by which time the base is complete.
              ChatListNotifier::Deps deps;
              deps.scheduler = scheduler;
              return std::make_unique<ChatListNotifier>(ref, deps);
          })}) {}
};

class SenderAvatarTest : public ::testing::Test {
protected:
    SenderAvatarTest() {
        // The nickname "Ann" and the remark "Annie (school)" below differ on purpose, so the shown
        // name tells which source it came from.
        env.profiles.insert("u1", UserProfile{.id = "u1", .nickname = "Ann"});
        env.container.set(currentUserIdProvider, QStringLiteral("me"));
        env.container.set(friendListValueProvider,
                          std::optional<QList<Friendship>>(QList<Friendship>{friendOf("u1", "Annie (school)")}));
        // Makes "direct1" a chat with u1 as its peer. "group1" is never added, so it stands for a
        // chat that is not a direct one with this friend.
        env.container.read(chatListProvider).ensureChatPresent(QStringLiteral("direct1"), false, "Ann", "u1");
    }
    static Friendship friendOf(const QString& id, const QString& remark) {
        Friendship friendship;
        friendship.id = id;
        friendship.remark = remark;
        return friendship;
    }
    /// The avatar once it shows `expected` (or what it shows after a while).
    SenderAvatar* avatar(SenderAvatarOptions options, const QString& expected) {
        auto* widget = env.add(new SenderAvatar(env.container, std::move(options)));
        // The wait's result is not used, because the caller compares the name itself and reports
        // both values when they differ.
        test::waitUntil([&] { return widget->shownName() == expected; }, 2s);
        return widget;
    }

    QuietChatListWindow env;
};

TEST_F(SenderAvatarTest, a_direct_chat_shows_the_remark_elsewhere_the_profile_name) {
    struct Case {
        const char* name;
        QString userId;
        QString chatId;
        const char* shown;
    };
    const Case cases[] = {
        {"direct chat: the friend's remark wins", "u1", "direct1", "Annie (school)"},
        {"another chat: the profile name", "u1", "group1", "Ann"},
        {"no chat: the profile name", "u1", "", "Ann"},
        {"an unknown user", "u9", "direct1", "?"},
    };
    for (const Case& c : cases) {
        SenderAvatar* widget = avatar({.userId = c.userId, .size = 32, .chatId = c.chatId}, QString::fromUtf8(c.shown));
        EXPECT_EQ(widget->shownName(), QString::fromUtf8(c.shown)) << c.name;
        ASSERT_NE(widget->avatar(), nullptr) << c.name;
        // The name is checked on the inner avatar too, since that is the widget handed the name to
        // draw.
        EXPECT_EQ(widget->avatar()->options().name, QString::fromUtf8(c.shown)) << c.name;
        EXPECT_FALSE(widget->avatar()->options().accentRing) << c.name;
    }
    // "me" has no profile, so the name stays "?", yet the ring appears because the id equals the
    // signed-in user's.
    EXPECT_TRUE(avatar({.userId = "me", .size = 32}, "?")->avatar()->options().accentRing) << "one's own avatar";
}

TEST_F(SenderAvatarTest, callbacks_with_the_position_and_the_known_name) {
    QList<QPoint> taps;
    QStringList secondary;
    QStringList held;
    // The options are copied into each avatar, so changing the user id afterwards leaves the first
    // one alone. Both copies write to the same three lists.
    SenderAvatarOptions options{.userId = "u1",
                                .size = 32,
                                .chatId = "group1",
                                .onTapUp = [&](QPoint at) { taps << at; },
                                .onSecondaryTap = [&](QString name) { secondary << name; },
                                .onLongPress = [&](QString name) { held << name; }};
    SenderAvatar* known = avatar(options, "Ann");
    options.userId = "u9";
    SenderAvatar* unknown = avatar(options, "?");

    QTest::mouseClick(known, Qt::LeftButton, {}, QPoint(10, 12));
    ASSERT_EQ(taps.size(), 1);
    // The tap is reported in screen coordinates, whereas the click was given in the widget's own.
    EXPECT_EQ(taps.first(), known->mapToGlobal(QPoint(10, 12)));
    QTest::mouseClick(known, Qt::RightButton, {}, QPoint(10, 12));
    EXPECT_EQ(secondary, QStringList{"Ann"});
    QTest::mousePress(known, Qt::LeftButton, {}, QPoint(10, 12));
    // Time passes while the button is still down, which makes it a long press; the release that
    // follows must not count as a tap.
    env.scheduler->advance(SenderAvatar::kLongPress);
    QTest::mouseRelease(known, Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_EQ(held, QStringList{"Ann"});
    EXPECT_EQ(taps.size(), 1) << "a long press is no tap";

    // The same gestures on an avatar without a known name. The counts stay at one, the entries
    // left by the known avatar.
    QTest::mouseClick(unknown, Qt::RightButton, {}, QPoint(10, 12));
    QTest::mousePress(unknown, Qt::LeftButton, {}, QPoint(10, 12));
    env.scheduler->advance(SenderAvatar::kLongPress);
    QTest::mouseRelease(unknown, Qt::LeftButton, {}, QPoint(10, 12));
    EXPECT_EQ(secondary.size(), 1) << "no name, no right-click callback";
    EXPECT_EQ(held.size(), 1) << "no name, no long-press callback";
}

}  // namespace
}  // namespace ostrel
