// Desktop notifications of incoming messages against the stand-in service over loopback: the
// receiving device runs the real inbound handlers, recall purger and notification service, which
// talks to a fake notification server on a private bus.
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/services/notifications/freedesktop_notifications.h"
#include "app/core/services/notifications/notification_providers.h"
#include "service/realtime/realtime_hub.h"
#include "tests/e2e/timeline/timeline_device.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/fake_notification_server.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Both devices talk to one service fixture, but only b is given the notification overrides here,
// so the calls the fake server records come from the receiving side.
TEST(NotificationsE2e, a_message_in_the_background_raises_one_notification_and_its_recall_withdraws_it) {
    PrivateBus bus;
    ASSERT_TRUE(bus.connected());
    FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect(QStringLiteral("server"))));

    ServiceFixture fixture;
    TimelineDevice a(fixture, QStringLiteral("usr_a"), QStringLiteral("dev-a"));
    TimelineDevice b(fixture, QStringLiteral("usr_b"), QStringLiteral("dev-b"));
    const QString chat = fixture.service().realtime().ensureDirectChat(a.userId, b.userId);
    Chat row;
    row.id = chat;
    row.title = QStringLiteral("Alice");
    // The row is put into b's chat list by hand, and its title is what the notification's summary
    // must show below.
    b.chatList->rows.insert(chat, row);

    const QDBusConnection appBus = bus.connect(QStringLiteral("app"));
    // Returning false means "not in the foreground". The same function goes to the provider
    // override and to the notification object, so both see the app in the background.
    const std::function<bool()> inBackground = [] { return false; };
    b.extraOverrides = notificationServiceOverrides();
    b.extraOverrides.push_back(appInForegroundProvider.overrideWithValue(inBackground));
    b.extraOverrides.push_back(freedesktopNotificationsProvider.overrideWith([appBus, inBackground, &b](Ref&) {
        return std::make_shared<FreedesktopNotifications>(appBus, b.preferences, inBackground);
    }));
    a.start();
    b.start();
    ASSERT_TRUE(waitUntil(fixture, [&] { return a.connected() && b.connected(); }));
    MessageNotifier& mine = a.timeline(chat);
    ASSERT_TRUE(waitUntil(fixture, [&] { return mine.state().seeded; }));

    runTask(mine.sendText(QStringLiteral("lunch at <noon> & later?"), b.userId, QStringLiteral("direct")));
    ASSERT_TRUE(waitUntil(fixture, [&] { return server.notifyCalls.size() == 1; }));
    const FakeNotificationServer::NotifyCall& shown = server.notifyCalls.front();
    EXPECT_EQ(shown.summary, QStringLiteral("Alice"));
    // The angle brackets and ampersand are there on purpose: the text must reach the server
    // unescaped.
    EXPECT_EQ(shown.body, QStringLiteral("lunch at <noon> & later?"));
    // In the desktop notification protocol, 0 asks for a new notification instead of replacing
    // one.
    EXPECT_EQ(shown.replacesId, 0u);
    EXPECT_EQ(server.open, QSet<uint>{shown.id});

    // The recall needs the message's id, read only once the message is at least sent; a later
    // status also passes, since delivery may already have moved on.
    ASSERT_TRUE(waitUntil(fixture, [&] {
        return mine.state().items.size() == 1 && isAtLeast(mine.state().items.front().localStatus, LocalStatus::sent);
    }));
    const QString sentId = mine.state().items.front().id;
    EXPECT_EQ(runTask(mine.sendRecall(sentId)), RecallOutcome::ok);
    ASSERT_TRUE(waitUntil(fixture, [&] { return server.open.isEmpty(); })) << "the recall withdraws the notification";
    EXPECT_EQ(server.closeCalls, QList<uint>{shown.id});
    // Still one call: the recall closed the notification without raising or updating another.
    EXPECT_EQ(server.notifyCalls.size(), 1);
}

}  // namespace
}  // namespace ostrel::test
