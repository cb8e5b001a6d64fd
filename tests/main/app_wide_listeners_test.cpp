/*
 * Runs AppWideListeners in a real ProviderContainer whose router, window, tray, shell ports and
 * link targets are fakes that record what they are asked to do. A test changes a fake or sends an
 * input such as a lifecycle change, a signal, a link or a channel call, lets queued work run, and
 * compares the recordings. The fixture has already started the listeners when a test body begins,
 * so start-up effects are part of what the fakes hold. Timing depends on the fake scheduler for
 * the mark-read limit and on counted frames for waiting links, and sign-in state starts as signed
 * out.
 */
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/history_sync_providers.h"
#include "app/core/services/history_sync/history_sync_pusher.h"
#include "app/core/services/history_sync/history_sync_receiver.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/shell/app_wide_listeners.h"
#include "app/core/shell/deep_links.h"
#include "app/core/services/shell/shell_services.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/features/screenshot/logic/snap_directives.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/prefs/preferences.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/framework/state/providers.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "app/framework/time/time_providers.h"
#include "tests/main/shell_fakes.h"
#include "tests/support/temp_roots.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using test::FakeShellPorts;

// With no title given, the routes below show the peer's nickname as the chat name. Tests that need
// a group overwrite the type afterwards, and reset the peer where the route must carry no peerId.
Chat directChat(const QString& id, const QString& peerId, const QString& nickname, const QString& title = {},
                const QString& peerType = QStringLiteral("user")) {
    Chat chat;
    chat.id = id;
    chat.type = QStringLiteral("direct");
    chat.title = title;
    ChatPeer peer;
    peer.id = peerId;
    peer.nickname = nickname;
    peer.type = peerType;
    chat.peer = peer;
    return chat;
}

// Flattens a call into one string so that a test can compare all its arguments at once, for
// example "directive|/tmp/s.png|d1|-".
class RecordingSnapHandler final : public SnapActionHandler {
public:
    QCoro::Task<void> snapAction(QString action, QString path, QString directiveId, std::optional<QString> chatId,
                                 SnapCallbacks given) override {
        // The dash marks a call without a chat; an empty chat id would leave nothing after the
        // last bar, so the two stay distinguishable.
        heard.append(action + "|" + path + "|" + directiveId + "|" + chatId.value_or(QStringLiteral("-")));
        // Kept beyond the call because the test uses openChat after this task has finished. A
        // later call replaces the earlier callbacks.
        callbacks = std::move(given);
        co_return;
    }
    QStringList heard;
    SnapCallbacks callbacks;
};

// Answers from a list the test can replace between two loads. The base gets a null pointer, so a
// fetch has to go through the override here, which returns a copy of the current list.
class ListedFriends final : public FriendsRepository {
public:
    ListedFriends() : FriendsRepository(nullptr) {}
    QCoro::Task<QList<Friendship>> fetchFriends() override { co_return list; }
    QList<Friendship> list;
};

class AppWideListenersTest : public ::testing::Test {
protected:
    // The overrides are handed over when the container is constructed, before the listeners read a
    // provider. The casts give the interface types while the fixture keeps the concrete pointers
    // to the same objects, so the tests can read what the listeners wrote.
    void SetUp() override {
        preferences = std::make_shared<Preferences>(roots.path() + QStringLiteral("/preferences.json"), *scheduler);
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::static_pointer_cast<Scheduler>(scheduler)),
            preferencesStoreProvider.overrideWithValue(preferences),
            shellPortsProvider.overrideWithValue(std::static_pointer_cast<ShellPorts>(ports)),
            appRouterProvider.overrideWithValue(std::static_pointer_cast<AppRouter>(router)),
            windowServiceProvider.overrideWithValue(std::static_pointer_cast<WindowService>(window)),
            trayServiceProvider.overrideWithValue(std::static_pointer_cast<TrayService>(tray)),
            deepLinkTargetsProvider.overrideWithValue(std::static_pointer_cast<DeepLinkTargets>(targets)),
            methodChannelBusProvider.overrideWithValue(&bus),
            snapActionHandlerProvider.overrideWithValue(std::static_pointer_cast<SnapActionHandler>(snaps)),
            friendsProvider.overrideWith([this](Ref& ref) {
                // Reads the fixture's repository when the container builds the provider. Tests
                // therefore change friends->list and call load() on the notifier, instead of
                // exchanging the repository pointer.
                return std::make_unique<FriendListNotifier>(ref, friends, nullptr, FriendListNotifier::ProfileExpiry());
            }),
        });
        listeners = std::make_unique<AppWideListeners>(*container);
        listeners->start();
        // Lets the work queued by start() finish, so that its first writes, such as the badge
        // count of 0, do not mix with what a test triggers.
        drainEvents();
    }
    void TearDown() override {
        // The listeners were built on a reference to the container, so they have to go first.
        listeners.reset();
        container.reset();
    }

    // Draining here means that callers can check the fakes straight after it returns.
    void resume() {
        listeners->onLifecycleChanged(AppLifecycleState::resumed);
        drainEvents();
    }
    // Invokes from the host side, so the call lands on the handlers the listeners registered on
    // the app side. It waits for the reply, and an invalid QVariant means there was no answer;
    // effects the handler only queued still need drainEvents().
    QVariant callApp(const QString& channel, const QString& method, const QVariant& arguments) {
        return runTask(bus.invoke(ChannelSide::Host, channel, method, arguments));
    }

    test::TempRoots roots;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<FakeShellPorts> ports = std::make_shared<FakeShellPorts>();
    std::shared_ptr<test::FakeRouter> router = std::make_shared<test::FakeRouter>();
    std::shared_ptr<fakes::FakeWindowService> window = std::make_shared<fakes::FakeWindowService>();
    std::shared_ptr<test::RecordingTray> tray = std::make_shared<test::RecordingTray>();
    std::shared_ptr<test::RecordingTargets> targets = std::make_shared<test::RecordingTargets>();
    std::shared_ptr<RecordingSnapHandler> snaps = std::make_shared<RecordingSnapHandler>();
    std::shared_ptr<ListedFriends> friends = std::make_shared<ListedFriends>();
    // The container holds a plain pointer to the bus, so the bus must outlive it.
    MethodChannelBus bus;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<AppWideListeners> listeners;
};

// ---- resume ------------------------------------------------------------------------------------

TEST_F(AppWideListenersTest, resume_reconnects_and_reloads_only_as_the_connection_status_requires) {
    struct Case {
        WsConnStatus status;
        bool signedIn;
        bool reconnect;
        bool reload;
    };
    // A connected socket needs nothing, one still being set up needs only the reload, and a lost
    // or refused one needs both. The last row repeats the disconnected status signed out, where
    // neither may happen.
    const Case cases[] = {
        {WsConnStatus::connected, true, false, false},    {WsConnStatus::connecting, true, false, true},
        {WsConnStatus::handshaking, true, false, true},   {WsConnStatus::reconnecting, true, true, true},
        {WsConnStatus::disconnected, true, true, true},   {WsConnStatus::authFailed, true, true, true},
        {WsConnStatus::disconnected, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        ports->signedIn = c.signedIn;
        ports->status = c.status;
        // The rows share one fixture, so calls left from the previous row would otherwise satisfy
        // or spoil the checks of this one.
        ports->calls.clear();
        resume();

        // Acknowledgements and presence are always brought up to date.
        EXPECT_TRUE(ports->calls.contains("flushAcks"));
        EXPECT_TRUE(ports->calls.contains("resyncPresence"));
        EXPECT_EQ(ports->calls.contains("reconnect"), c.reconnect);
        if (c.reload) {
            // The slice demands that the three reloads follow each other directly in this order,
            // while leaving open what is recorded before and after them. The assertion ends the
            // test when there is no reload, so no slice is taken from -1.
            const qsizetype at = ports->calls.indexOf("reloadChatList");
            ASSERT_GE(at, 0);
            EXPECT_EQ(ports->calls.mid(at, 3), (QStringList{"reloadChatList", "reloadFriendRequests", "refreshUser"}));
        } else {
            EXPECT_FALSE(ports->calls.contains("reloadChatList"));
            EXPECT_FALSE(ports->calls.contains("refreshUser"));
        }
    }
}

TEST_F(AppWideListenersTest, other_lifecycle_states_only_clear_the_foreground_flag) {
    // Starting the listeners already counts as being in front, without a resume.
    EXPECT_EQ(preferences->getBool(kPushForegroundKey), true);
    for (const AppLifecycleState state : {AppLifecycleState::inactive, AppLifecycleState::hidden, AppLifecycleState::paused}) {
        listeners->onLifecycleChanged(state);
        EXPECT_EQ(preferences->getBool(kPushForegroundKey), false);
        EXPECT_FALSE(*container->read(appIsInFrontProvider));
    }
    // The calls were not cleared in this test, so this also shows that starting up signed out
    // recorded none.
    EXPECT_TRUE(ports->calls.isEmpty());
    resume();
    EXPECT_EQ(preferences->getBool(kPushForegroundKey), true);
    EXPECT_TRUE(*container->read(appIsInFrontProvider));
}

TEST_F(AppWideListenersTest, the_open_chat_is_marked_read_at_most_once_a_second) {
    ports->signedIn = true;
    ports->activeChat = QStringLiteral("cnv_open");
    // The first resume marks the chat at 0 ms, the one at 999 ms is skipped, and the one at 1000
    // ms marks again, so exactly one second is enough. The skipped resume must not restart the
    // wait, or the third, only 1 ms later, would be skipped too.
    resume();
    scheduler->advance(999ms);
    resume();
    EXPECT_EQ(ports->calls.count("markRead:cnv_open"), 1);
    scheduler->advance(1ms);
    resume();
    EXPECT_EQ(ports->calls.count("markRead:cnv_open"), 2);

    ports->activeChat = QString();
    // Five seconds rule out the time limit as the reason, leaving the missing open chat.
    scheduler->advance(5s);
    resume();
    EXPECT_EQ(ports->calls.count("markRead:cnv_open"), 2);
}

TEST_F(AppWideListenersTest, a_failed_database_is_reopened_on_every_resume_and_a_working_one_never) {
    resume();
    EXPECT_FALSE(ports->calls.contains("reopenDatabase"));
    ports->dbFailed = true;
    // Two resumes with no time passing in between give two attempts, so reopening is not limited
    // the way marking as read is.
    resume();
    resume();
    EXPECT_EQ(ports->calls.count("reopenDatabase"), 2);
}

// ---- badge and blocked chats ---------------------------------------------------------------------

TEST_F(AppWideListenersTest, the_badge_is_written_on_change_and_on_every_resume) {
    // The first run writes because nothing was written before.
    EXPECT_EQ(tray->counts, (QList<qint64>{0}));
    EXPECT_EQ(preferences->getInt(kPushBadgeTotalKey), 0);

    ports->unread = 3;
    // Both signals carry the same total of 3, so one write is expected, not two.
    Q_EMIT ports->chatListChanged();
    Q_EMIT ports->chatListChanged();
    drainEvents();
    EXPECT_EQ(tray->counts, (QList<qint64>{0, 3}));
    EXPECT_EQ(preferences->getInt(kPushBadgeTotalKey), 3);

    // The total is still 3, yet a resume writes it to the tray again.
    resume();
    EXPECT_EQ(tray->counts, (QList<qint64>{0, 3, 3}));
}

TEST_F(AppWideListenersTest, blocked_chat_ids_are_written_for_the_signed_in_user_once_per_set) {
    ports->blocked = {QStringLiteral("cnv_b")};
    // The set is not empty, so the missing key is due to nobody being signed in; the key needs a
    // user id.
    Q_EMIT ports->chatListChanged();
    EXPECT_TRUE(preferences->keys().filter(QStringLiteral("blocked_chat_ids:")).isEmpty());

    ports->signIn(QStringLiteral("usr_me"));
    Q_EMIT ports->chatListChanged();
    // Read without draining, so the write has to happen while the signal is being delivered.
    EXPECT_EQ(preferences->getStringList(blockedChatIdsPrefsKey(QStringLiteral("usr_me"))), (QStringList{"cnv_b"}));

    // The same set is not written again.
    preferences->remove(blockedChatIdsPrefsKey(QStringLiteral("usr_me")));
    // The key was removed as a probe: a repeated write would bring it back.
    Q_EMIT ports->chatListChanged();
    EXPECT_FALSE(preferences->contains(blockedChatIdsPrefsKey(QStringLiteral("usr_me"))));

    // Another user gets the set written although it has the same members.
    ports->signIn(QStringLiteral("usr_other"));
    Q_EMIT ports->chatListChanged();
    EXPECT_EQ(preferences->getStringList(blockedChatIdsPrefsKey(QStringLiteral("usr_other"))), (QStringList{"cnv_b"}));
}

// ---- sign-in changes -------------------------------------------------------------------------------

TEST_F(AppWideListenersTest, signing_in_clears_the_caches_and_signing_out_closes_the_glimlets) {
    ports->signIn(QStringLiteral("usr_me"));
    // The whole list is compared, so the caches must be cleared before the user is remembered, and
    // sign-in may record nothing else. There is no drain, so both calls have to happen during the
    // sign-in itself.
    EXPECT_EQ(ports->calls, (QStringList{"clearUserCaches", "remember:usr_me"}));
    ports->calls.clear();
    ports->signOut();
    // The caches are cleared on sign-in only; signing out must leave them alone.
    EXPECT_EQ(ports->calls, (QStringList{"closeGlimlets"}));
}

TEST_F(AppWideListenersTest, the_connection_always_holds_the_signed_in_users_history_sync_roles) {
    // Looks up the connection and the roles anew on each call, because a switch of user replaces
    // them and references kept from before would describe the previous user.
    const auto rolesMatch = [&] {
        WsNotifier& ws = container->read(wsProvider);
        return ws.historySyncPusher() == *container->read(historySyncPusherProvider) &&
               ws.historySyncReceiver() == *container->read(historySyncReceiverProvider) && ws.historySyncController();
    };
    // Each switch rebuilds the connection and the roles, whichever comes first.
    for (const char* user : {"usr_1", "usr_2", "usr_1"}) {
        SCOPED_TRACE(user);
        setCurrentUserId(*container, QString::fromLatin1(user));
        // The pusher is null until the new user's roles are ready. The drain that follows gives
        // the listeners their turn to hand these roles to the connection.
        ASSERT_TRUE(test::waitUntil([&] { return *container->read(historySyncPusherProvider) != nullptr; }));
        drainEvents();
        EXPECT_TRUE(rolesMatch());
        // Progress enters through the controller held by the connection and is read back through
        // the provider, which shows that both lead to the same state.
        container->read(wsProvider).historySyncController()->onProgress({1, 2, QStringLiteral("c-1")});
        EXPECT_EQ(container->read(historySyncControllerProvider).state().status, HistorySyncStatus::inProgress)
            << "progress reaches the current user's controller";
    }
}

// ---- deep links ----------------------------------------------------------------------------------

TEST_F(AppWideListenersTest, a_link_opened_before_sign_in_opens_the_chat_once_after_it) {
    ports->chatRows = {directChat("cnv_b", "usr_b", "Bob"), directChat("cnv_h", "usr_h", "Helper", {}, "agent")};
    // The draft decodes to "hi there&more" and must be encoded again in the route; a bare
    // ampersand would end the draft and start another parameter.
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_b?chat=1&draft=hi%20there%26more"));
    drainEvents();
    EXPECT_TRUE(router->visited.isEmpty());
    // Signed out, the link is kept rather than dropped, and neither a route nor the window is
    // touched until the sign-in below.
    EXPECT_TRUE(listeners->pendingDeepLink());

    ports->signIn(QStringLiteral("usr_me"));
    drainEvents();
    EXPECT_EQ(router->visited,
              (QStringList{"/chat/cnv_b?name=Bob&agent=false&group=false&peerId=usr_b&draft=hi%20there%26more"}));
    EXPECT_EQ(window->count(QStringLiteral("showMainWindow")), 1);
    EXPECT_FALSE(listeners->pendingDeepLink());

    // A delivered link is used up, so a second sign-in must not open it again.
    ports->signOut();
    ports->signIn(QStringLiteral("usr_me"));
    drainEvents();
    EXPECT_EQ(router->visited.size(), 1);

    // An agent peer's chat opens as an agent chat, with no draft when none was given.
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_h?chat=1"));
    drainEvents();
    EXPECT_EQ(router->visited.last(), "/chat/cnv_h?name=Helper&agent=true&group=false&peerId=usr_h");
}

TEST_F(AppWideListenersTest, user_links_without_a_direct_chat_open_the_add_contact_flow) {
    ports->signIn(QStringLiteral("usr_me"));
    // The group has the wanted peer on purpose: a match on the peer id alone would open it, so the
    // chat's type has to count as well.
    Chat group = directChat("cnv_g", "usr_b", "Bob");
    group.type = QStringLiteral("group");
    ports->chatRows = {group};
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_b?chat=1"));
    // Comes before any events are drained and must not displace the first link; both are expected
    // in the order they were given.
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_c"));
    drainEvents();
    drainEvents();
    EXPECT_TRUE(router->visited.isEmpty());
    EXPECT_EQ(targets->opened, (QStringList{"addContact:usr_b", "addContact:usr_c"}));

    // The code mixes upper and lower case, a digit, an underscore and a hyphen, and has to reach
    // the target unchanged.
    listeners->handleIncomingDeepLink(QUrl("ostrel://shared-agent?code=Ab3_x-9"));
    drainEvents();
    EXPECT_EQ(targets->opened.last(), "sharedAgent:Ab3_x-9");
}

TEST_F(AppWideListenersTest, links_with_malformed_ids_are_dropped_before_anything_opens) {
    ports->signIn(QStringLiteral("usr_me"));
    ports->chatRows = {directChat("cnv_b", "usr_b", "Bob")};
    // In order: encoded slashes inside the id, an extra path segment, an id without the usr_
    // prefix, an encoded question mark inside the id, encoded slashes inside the code, and a
    // different scheme. A chat with usr_b exists, so cutting an id short instead of rejecting the
    // link would open it.
    for (const char* link : {"ostrel://u/usr_b%2F..%2F..%2Fadmin?chat=1", "ostrel://u/usr_b/extra", "ostrel://u/bob",
                             "ostrel://u/usr_b%3Fchat=1", "ostrel://shared-agent?code=a%2F..%2Fb",
                             "https://u/usr_b"}) {
        SCOPED_TRACE(link);
        listeners->handleIncomingDeepLink(QUrl(QString::fromLatin1(link)));
        // Checked before draining, so the link must be refused on arrival and not after having
        // been queued.
        EXPECT_FALSE(listeners->pendingDeepLink());
    }
    drainEvents();
    EXPECT_TRUE(router->visited.isEmpty());
    EXPECT_TRUE(targets->opened.isEmpty());
    EXPECT_EQ(window->count(QStringLiteral("showMainWindow")), 0);
}

TEST_F(AppWideListenersTest, a_link_waits_for_the_shell_and_is_given_up_after_forty_frames) {
    ports->signIn(QStringLiteral("usr_me"));
    router->path = QStringLiteral("/welcome");
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_c"));
    // The limit of forty lies between the two checks: the link is still held after 30 frames and
    // gone after 45.
    test::frames(30);
    EXPECT_TRUE(listeners->pendingDeepLink());
    test::frames(15);
    EXPECT_FALSE(listeners->pendingDeepLink());
    // The shell appearing afterwards must not revive a link that was given up.
    router->path = QStringLiteral("/chat");
    drainEvents();
    EXPECT_TRUE(targets->opened.isEmpty());

    // A shell that comes up in time gets the link.
    router->path = QStringLiteral("/splash");
    listeners->handleIncomingDeepLink(QUrl("ostrel://u/usr_c"));
    // The new link gets its own forty frames; the 45 spent on the previous one do not count. The
    // route changes after ten of them and is noticed within the next three.
    test::frames(10);
    router->path = QStringLiteral("/chat");
    test::frames(3);
    drainEvents();
    EXPECT_EQ(targets->opened, (QStringList{"addContact:usr_c"}));
}

TEST_F(AppWideListenersTest, links_arrive_over_the_applinks_channel) {
    ports->signIn(QStringLiteral("usr_me"));
    // Neither a number nor a link with a malformed path gets an answer. The exact list compared
    // below shows that they opened nothing either.
    EXPECT_FALSE(callApp("applinks", "onLink", qint64(7)).isValid());
    EXPECT_FALSE(callApp("applinks", "onLink", QString("ostrel://u/../../etc")).isValid());
    callApp("applinks", "onLink", QString("ostrel://u/usr_c"));
    drainEvents();
    EXPECT_EQ(targets->opened, (QStringList{"addContact:usr_c"}));

    // In-app links take the same way.
    InAppDeepLinks::emitLink(QUrl("ostrel://u/usr_d"));
    drainEvents();
    EXPECT_EQ(targets->opened.last(), "addContact:usr_d");
}

// ---- notification taps and native callbacks -------------------------------------------------------

TEST_F(AppWideListenersTest, a_notification_tap_opens_its_chat_with_what_the_list_knows) {
    Chat group = directChat("cnv_g", "usr_b", "Bob", "Team & Co");
    group.type = QStringLiteral("group");
    // Without a peer the name can only come from the title, whose space and ampersand are encoded
    // as "Team%20%26%20Co", and the route has no peerId.
    group.peer.reset();
    ports->chatRows = {group, directChat("cnv_h", "usr_h", "Helper", {}, "agent")};

    // Nobody is signed in here: a tap opens its chat at once, whereas a link would wait for the
    // sign-in.
    runTask(listeners->handleDesktopNotificationTap("cnv_g"));
    runTask(listeners->handleDesktopNotificationTap("cnv_h"));
    // A chat missing from the list still opens, with an empty name and both flags false.
    runTask(listeners->handleDesktopNotificationTap("cnv_gone"));
    EXPECT_EQ(router->visited, (QStringList{"/chat/cnv_g?name=Team%20%26%20Co&agent=false&group=true",
                                            "/chat/cnv_h?name=Helper&agent=true&group=false&peerId=usr_h",
                                            "/chat/cnv_gone?name=&agent=false&group=false"}));
    EXPECT_EQ(window->count(QStringLiteral("showMainWindow")), 3);
}

TEST_F(AppWideListenersTest, back_calls_and_unexpected_channel_calls_answer_nothing) {
    int backs = 0;
    listeners->setBackHandler([&backs] { ++backs; });
    EXPECT_FALSE(callApp("back", "onBack", {}).isValid());
    // An unknown method on the same channel must not run the back handler, which is why the count
    // stays at 1.
    EXPECT_FALSE(callApp("back", "other", {}).isValid());
    EXPECT_EQ(backs, 1);
    EXPECT_FALSE(callApp("imageviewer", "onAction", QString("not a map")).isValid());
    EXPECT_FALSE(callApp("glimlet", "onAction", QVariantMap{{"action", "discuss"}, {"url", "https://x.example"}}).isValid());

    // Disposed listeners leave the channels to nobody.
    listeners->dispose();
    // This query takes the full channel name, while invoke() and setHandler() are given the short
    // one. TearDown still destroys the listeners later, so destruction has to cope with an earlier
    // dispose().
    EXPECT_FALSE(bus.hasHandler(ChannelSide::App, MethodChannelBus::fullName("applinks")));
    EXPECT_FALSE(bus.hasHandler(ChannelSide::App, MethodChannelBus::fullName("back")));
}

// ---- screenshot ----------------------------------------------------------------------------------

TEST_F(AppWideListenersTest, the_tray_shows_the_stored_hot_key_and_follows_its_changes) {
    // No hot key was set by the test, so these values come from start-up. Modifiers 5 are the bits
    // 1 and 4 and read Alt+Shift; the 10 set below is the bits 2 and 8 and reads Meta+Ctrl, so the
    // two share no bit and together cover all four names.
    EXPECT_EQ(tray->labels.screenshotHotkeyKey, 83);
    EXPECT_EQ(tray->labels.screenshotHotkeyModifiers, 5);
    EXPECT_EQ(tray->labels.screenshotShortcut, QStringLiteral("Alt+Shift+S"));
    // The modifiers come first and the key second, the reverse of the order in the checks.
    runTask(container->read(snapHotkeyProvider).set(10, 75));
    drainEvents();
    EXPECT_EQ(tray->labels.screenshotHotkeyKey, 75);
    EXPECT_EQ(tray->labels.screenshotHotkeyModifiers, 10);
    EXPECT_EQ(tray->labels.screenshotShortcut, QStringLiteral("Meta+Ctrl+K"));
}

TEST_F(AppWideListenersTest, overlay_results_reach_the_screenshot_handler_until_the_root_goes) {
    // The map has no chat id, which the handler records as the dash at the end.
    callApp(QStringLiteral("screenshot"), QStringLiteral("onAction"),
            QVariantMap{{"action", "directive"}, {"path", "/tmp/s.png"}, {"directiveId", "d1"}});
    drainEvents();
    ASSERT_EQ(snaps->heard, QStringList{"directive|/tmp/s.png|d1|-"});
    // The handler's way into an agent's chat is the chat route.
    runTask(snaps->callbacks.openChat(QStringLiteral("cnv_h"), QStringLiteral("Helper"), QStringLiteral("usr_h")));
    ASSERT_FALSE(router->visited.isEmpty());
    EXPECT_TRUE(router->visited.last().startsWith(QStringLiteral("/chat/cnv_h?"))) << router->visited.last().toStdString();

    // After disposal the same kind of call finds no listener. It must end without an exception,
    // and the handler's record must stay at one entry.
    listeners->dispose();
    EXPECT_NO_THROW(callApp(QStringLiteral("screenshot"), QStringLiteral("onAction"), QVariantMap{{"action", "copy"}}));
    drainEvents();
    EXPECT_EQ(snaps->heard.size(), 1);
}

TEST_F(AppWideListenersTest, the_overlay_chips_are_told_their_agents_name_once_the_friends_list_is_known) {
    QStringList chipAgents;  // the agents of the last "configure"
    int configures = 0;
    // Takes the overlay's place on the host side, so it receives what the app sends. It is set
    // after start-up, so earlier configure calls are not counted, and each new one replaces the
    // recorded agents.
    bus.setHandler(ChannelSide::Host, QStringLiteral("screenshot"), [&](MethodCall call) -> QCoro::Task<QVariant> {
        if (call.method == QStringLiteral("configure")) {
            ++configures;
            chipAgents.clear();
            for (const QVariant& chip : call.argument(QStringLiteral("directives")).toList())
                chipAgents.append(chip.toMap().value(QStringLiteral("agent")).toString());
        }
        co_return true;
    });
    runTask(container->read(snapDirectivesProvider).add(QStringLiteral("Ask"), QStringLiteral("agt_1"), QStringLiteral("Explain")));
    drainEvents();
    // The number of calls is left open; the check below looks at the last one.
    ASSERT_GE(configures, 1);
    // The chip is sent although agt_1 is not yet among the friends, with an empty name in the
    // meantime.
    EXPECT_EQ(chipAgents, QStringList{QString()});

    friends->list = {Friendship{.id = "agt_1", .nickname = "Helper", .type = QStringLiteral("agent")}};
    runTask(container->read(friendsProvider).load());
    drainEvents();
    EXPECT_EQ(chipAgents, QStringList{"Helper"});

    // A change elsewhere in the list that leaves the chips' names alone tells the overlay nothing.
    const int told = configures;
    friends->list = {Friendship{.id = "agt_1", .nickname = "Helper", .type = QStringLiteral("agent")},
                     Friendship{.id = "u_2", .nickname = "Someone"}};
    runTask(container->read(friendsProvider).load());
    drainEvents();
    EXPECT_EQ(configures, told);
}

}  // namespace
}  // namespace ostrel
