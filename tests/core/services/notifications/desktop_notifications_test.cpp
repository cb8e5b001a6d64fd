/*
 * Drives the desktop notification service over D-Bus against a fake notification server living in
 * the same process. A test starts the server, makes a service on a connection of its own, shows
 * messages, and then reads the calls the server recorded or the taps the service emitted. Messages
 * between the two travel asynchronously, so a check that something happened waits for it, and a
 * check that nothing more happened first makes a round trip to the server.
 */
#include "app/core/services/notifications/freedesktop_notifications.h"

#include "app/framework/async/run_task.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/ui_helpers.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests may count on the bus, the
    // folder and the preferences being there.
    void SetUp() override {
        ASSERT_TRUE(bus.connected());
        ASSERT_TRUE(dir.isValid());
        preferences = std::make_shared<Preferences>(dir.filePath(QStringLiteral("prefs.json")), scheduler);
    }

    // Replaces an earlier server and tells whether the new one could register. The capabilities
    // decide, among other things, whether the service escapes the message body.
    bool startServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")}) {
        server = std::make_unique<test::FakeNotificationServer>(std::move(capabilities));
        return server->registerOn(bus.connect(QStringLiteral("server")));
    }

    // The callback reads inFront when it is called, so a test may change the flag later, but the
    // service must not outlive the fixture.
    std::unique_ptr<FreedesktopNotifications> makeService() {
        return std::make_unique<FreedesktopNotifications>(bus.connect(QStringLiteral("app")), preferences,
                                                          [this] { return inFront; });
    }

    /// Lets every signal the server sent so far reach the service: the bus keeps one sender's
    /// messages in order, so they arrive before the answer to a call made now.
    void syncWithServer() {
        // Same connection name as in makeService: the order of messages holds for one receiver,
        // not across several.
        QDBusConnection app = bus.connect(QStringLiteral("app"));
        // The call is asynchronous because the server lives in this thread and can answer only
        // while events run; a blocking call would stall both sides.
        QDBusPendingCallWatcher watcher(app.asyncCall(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities"))));
        ASSERT_TRUE(test::waitUntil([&] { return watcher.isFinished(); }));
        test::frames(2);
    }

    test::PrivateBus bus;
    QTemporaryDir dir;
    FakeScheduler scheduler;
    std::shared_ptr<Preferences> preferences;
    std::unique_ptr<test::FakeNotificationServer> server;
    bool inFront = false;
};

// A message is shown when the app is not in front and the preference is on or was never set. Being
// in front wins over a preference set to true. An empty title falls back to the app's name, so the
// first row expects the summary "Ostrel".
TEST_F(DesktopNotificationsTest, notify_calls_follow_the_app_state_the_preference_and_the_title) {
    ASSERT_TRUE(startServer());
    struct Case {
        bool inFront;
        std::optional<bool> desktopEnabled;
        QString title;
        bool shown;
        QString summary;
    };
    const Case cases[] = {
        {false, std::nullopt, QString(), true, QStringLiteral("Ostrel")},
        {false, std::nullopt, QStringLiteral("Team"), true, QStringLiteral("Team")},
        {false, true, QStringLiteral("Team"), true, QStringLiteral("Team")},
        {false, true, QString(), true, QStringLiteral("Ostrel")},
        {false, false, QStringLiteral("Team"), false, {}},
        {false, false, QString(), false, {}},
        {true, std::nullopt, QStringLiteral("Team"), false, {}},
        {true, true, QString(), false, {}},
        {true, false, QStringLiteral("Team"), false, {}},
    };
    int chat = 0;
    for (const Case& c : cases) {
        const QString label = QStringLiteral("front=%1 enabled=%2 title=%3")
                                  .arg(c.inFront)
                                  .arg(c.desktopEnabled ? int(*c.desktopEnabled) : -1)
                                  .arg(c.title);
        // All rows share one preferences object, so "never set" needs a removal to clear the value
        // an earlier row left.
        if (c.desktopEnabled) preferences->setBool(QStringLiteral("notif_desktop_enabled"), *c.desktopEnabled);
        else preferences->remove(QStringLiteral("notif_desktop_enabled"));
        inFront = c.inFront;
        auto service = makeService();
        server->notifyCalls.clear();
        // A chat id used by no other row, together with the new service, leaves nothing to
        // replace, hence the expected replacesId of 0.
        const QString chatId = QStringLiteral("chat-%1").arg(++chat);
        runTask(service->showIncoming(QStringLiteral("hello"), chatId, c.title));
        if (!c.shown) {
            EXPECT_TRUE(server->notifyCalls.isEmpty()) << qPrintable(label);
            continue;
        }
        ASSERT_EQ(server->notifyCalls.size(), 1) << qPrintable(label);
        const auto& call = server->notifyCalls.front();
        EXPECT_EQ(call.appName, QStringLiteral("Ostrel")) << qPrintable(label);
        EXPECT_EQ(call.replacesId, 0u) << qPrintable(label);
        EXPECT_EQ(call.summary, c.summary) << qPrintable(label);
        EXPECT_EQ(call.body, QStringLiteral("hello")) << qPrintable(label);
        // Actions are a flat list of key and label pairs; "default" is the key sent when the
        // notification itself is clicked, labelled here with the summary.
        EXPECT_EQ(call.actions, (QStringList{QStringLiteral("default"), c.summary})) << qPrintable(label);
        EXPECT_EQ(call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("ostrel"));
        EXPECT_EQ(call.hints.value(QStringLiteral("category")).toString(), QStringLiteral("im.received"));
    }
}

// The second message carries the first one's id as replacesId, so the server keeps a single open
// notification. Cancelling closes that id and forgets it, which makes a second cancel a no-op.
TEST_F(DesktopNotificationsTest, a_chat_keeps_one_notification_and_cancel_closes_it) {
    ASSERT_TRUE(startServer());
    auto service = makeService();
    const QString chat = QStringLiteral("chat-a");
    runTask(service->showIncoming(QStringLiteral("first"), chat, QStringLiteral("A")));
    runTask(service->showIncoming(QStringLiteral("second"), chat, QStringLiteral("A")));
    ASSERT_EQ(server->notifyCalls.size(), 2);
    const uint id = server->notifyCalls[0].id;
    EXPECT_EQ(server->notifyCalls[1].replacesId, id);
    EXPECT_EQ(server->open, QSet<uint>{id});

    runTask(service->cancelFor(chat));
    ASSERT_TRUE(test::waitUntil([&] { return server->closeCalls.size() == 1; }));
    EXPECT_EQ(server->closeCalls.front(), id);
    EXPECT_TRUE(server->open.isEmpty());

    runTask(service->cancelFor(QStringLiteral("chat-without-one")));
    runTask(service->cancelFor(chat));
    // The round trip also orders the app's own calls: a stray close request would have reached the
    // server before this one was answered.
    syncWithServer();
    EXPECT_EQ(server->closeCalls.size(), 1) << "no call for a chat without a notification";
}

// Only a server that offers body-markup would read the text as markup, so only then are the angle
// brackets and the ampersand escaped; elsewhere the escapes would show up literally.
TEST_F(DesktopNotificationsTest, the_body_shows_as_written_with_and_without_markup) {
    for (const bool markup : {false, true}) {
        QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
        if (markup) capabilities << QStringLiteral("body-markup");
        ASSERT_TRUE(startServer(capabilities));
        auto service = makeService();
        runTask(service->showIncoming(QStringLiteral("a<b>&c"), QStringLiteral("chat"), QStringLiteral("T")));
        ASSERT_EQ(server->notifyCalls.size(), 1);
        EXPECT_EQ(server->notifyCalls.front().body,
                  markup ? QStringLiteral("a&lt;b&gt;&amp;c") : QStringLiteral("a<b>&c"));
        // Gives up the name and the object path so that the next pass can register its own server
        // there.
        bus.connect(QStringLiteral("server")).unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.connect(QStringLiteral("server")).unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    }
}

// Of three actions one counts: a foreign id and a key other than "default" are ignored. Once the
// user closes the notification its id is dropped, so the chat's next message starts a new one, and
// the old id opens nothing.
TEST_F(DesktopNotificationsTest, taps_on_our_ids_only_and_closed_ids_are_forgotten) {
    ASSERT_TRUE(startServer());
    auto service = makeService();
    QSignalSpy taps(service.get(), &DesktopNotificationTaps::tapped);
    runTask(service->showIncoming(QStringLiteral("hi"), QStringLiteral("chat-a"), QStringLiteral("A")));
    const uint ours = server->notifyCalls.front().id;

    server->invokeAction(ours + 100, QStringLiteral("default"));  // another program's notification
    server->invokeAction(ours, QStringLiteral("reply"));
    server->invokeAction(ours, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return taps.size() == 1; }));
    syncWithServer();
    // Checked again after the round trip, as an unwanted tap could still have been on its way when
    // the first arrived.
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.front().front().toString(), QStringLiteral("chat-a"));

    server->closeByUser(ours);
    syncWithServer();
    runTask(service->showIncoming(QStringLiteral("again"), QStringLiteral("chat-a"), QStringLiteral("A")));
    EXPECT_EQ(server->notifyCalls.back().replacesId, 0u);
    server->invokeAction(ours, QStringLiteral("default"));
    syncWithServer();
    EXPECT_EQ(taps.size(), 1) << "a closed notification no longer opens its chat";
}

// withdrawAll returns no task to run, so the test waits until the server has closed both. A click
// on a withdrawn id must no longer open a chat.
TEST_F(DesktopNotificationsTest, withdrawing_closes_everything_raised_and_ignores_later_taps) {
    ASSERT_TRUE(startServer());
    auto service = makeService();
    QSignalSpy taps(service.get(), &DesktopNotificationTaps::tapped);
    runTask(service->showIncoming(QStringLiteral("1"), QStringLiteral("chat-a"), QStringLiteral("A")));
    runTask(service->showIncoming(QStringLiteral("2"), QStringLiteral("chat-b"), QStringLiteral("B")));
    const uint first = server->notifyCalls[0].id;
    service->withdrawAll();
    ASSERT_TRUE(test::waitUntil([&] { return server->open.isEmpty(); }));
    EXPECT_EQ(server->closeCalls.size(), 2);
    server->invokeAction(first, QStringLiteral("default"));
    syncWithServer();
    EXPECT_TRUE(taps.isEmpty());
}

// init reports a missing server by throwing, whereas showing a message swallows the problem. The
// same service must work once a server turns up.
TEST_F(DesktopNotificationsTest, without_a_server_init_fails_and_showing_stays_quiet) {
    auto service = makeService();
    EXPECT_ANY_THROW(runTask(service->init()));
    EXPECT_NO_THROW(runTask(service->showIncoming(QStringLiteral("hi"), QStringLiteral("chat"), QString())));
    ASSERT_TRUE(startServer());
    runTask(service->init());
    runTask(service->showIncoming(QStringLiteral("hi"), QStringLiteral("chat"), QString()));
    // A count of 1 also shows that the message sent without a server was not kept and delivered
    // later.
    EXPECT_EQ(server->notifyCalls.size(), 1) << "a failed init leaves the service uninitialised, not broken";
}

}  // namespace
}  // namespace ostrel
