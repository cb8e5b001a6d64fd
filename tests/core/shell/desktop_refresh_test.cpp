// The refresh command: the registry's longest-prefix dispatch, the built-in refresh per location
// with the flash counter (a failed refresh counts nothing), and the platform's back request.
#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/shell/back_navigation.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/shell/refresh_registry.h"
#include "app/core/services/shell/shell_services.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/features/moments/logic/moment_feed.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/message_capture.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The list reads stay std::nullopt because the tests look at nothing but how often load() ran and
// whether it failed.
class RefreshCountingFriends final : public FriendsNotifier {
public:
    std::optional<QList<Friendship>> friends() const override { return std::nullopt; }
    std::optional<QList<Friendship>> visibleFriends() const override { return std::nullopt; }
    QCoro::Task<void> load() override {
        // Counted before the throw, so a load that fails still shows up in loads. The exception
        // stays in the task and reaches whoever awaits it.
        ++loads;
        if (fail) throw AppException(QStringLiteral("friends unreachable"));
        co_return;
    }
    int loads = 0;
    bool fail = false;
};

class RefreshCountingFriendRequests final : public FriendRequestsNotifier {
public:
    QCoro::Task<void> load() override {
        ++loads;
        // The co_return turns this body into a coroutine. Without it the function would be a plain
        // one that has to return a task object itself.
        co_return;
    }
    int loads = 0;
};

class RefreshCountingMomentFeed final : public MomentFeedNotifier {
public:
    // The base is built from an empty Ref and null collaborators, which is enough as long as the
    // tests go through the overridden load(), since that touches none of them.
    RefreshCountingMomentFeed() : MomentFeedNotifier(Ref(), nullptr, nullptr, QString(), nullptr) {}
    QCoro::Task<void> load() override {
        ++loads;
        co_return;
    }
    int loads = 0;
};

/// Records the handler runs of a registry under test.
RefreshRegistry::HandlerRef recordingRefreshHandler(QStringList& runs, const QString& name, bool fail = false) {
    // The handler holds runs by reference, so the list has to live for as long as the handler can
    // still be called. The name and the fail flag are copied.
    return RefreshRegistry::makeHandler([&runs, name, fail]() -> QCoro::Task<void> {
        // The name goes in before the possible throw, so a handler that fails is still seen to
        // have run.
        runs << name;
        if (fail) throw AppException(name + QStringLiteral(" failed"));
        co_return;
    });
}

TEST(RefreshRegistry, the_longest_matching_prefix_answers_alone) {
    RefreshRegistry registry;
    QStringList runs;
    // The shorter prefix is registered first on purpose: a dispatch that took the first match in
    // order of registration would answer /chat/room/5 with "chat" and fail the first case.
    registry.registerHandler(QStringLiteral("/chat"), recordingRefreshHandler(runs, "chat"));
    registry.registerHandler(QStringLiteral("/chat/room"), recordingRefreshHandler(runs, "room"));
    struct Case {
        const char* location;
        bool handled;
        QStringList runs;
    };
    // /chat/room/5 fits both prefixes and must run just "room". /chat/other fits /chat alone. /cha
    // is shorter than either prefix, so a location that is merely the start of a prefix counts as
    // unhandled.
    const Case cases[] = {
        {"/chat/room/5", true, {"room"}},
        {"/chat/other", true, {"chat"}},
        {"/chat", true, {"chat"}},
        {"/contacts", false, {}},
        {"/cha", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Both handlers write to this one list, so it is emptied before each dispatch to keep the
        // runs of the previous case out of the comparison.
        runs.clear();
        EXPECT_EQ(runTask(registry.dispatch(QString::fromLatin1(c.location))), c.handled);
        EXPECT_EQ(runs, c.runs);
    }
}

TEST(RefreshRegistry, unregister_removes_only_the_handler_that_is_stored) {
    RefreshRegistry registry;
    QStringList runs;
    // Both handlers are kept in variables because unregister() takes the handler as well as the
    // prefix. Building a new one with the same name would give a different handler.
    const auto first = recordingRefreshHandler(runs, "first");
    const auto second = recordingRefreshHandler(runs, "second");
    registry.registerHandler(QStringLiteral("/moments"), first);
    // A second page registering under the same prefix replaces the first...
    registry.registerHandler(QStringLiteral("/moments"), second);
    // ...and the first page going away must not take the second page's handler with it.
    registry.unregister(QStringLiteral("/moments"), first);
    EXPECT_TRUE(runTask(registry.dispatch(QStringLiteral("/moments"))));
    // One entry means that the replaced handler did not run beside its successor, and that the
    // late unregister() call for it had no effect.
    EXPECT_EQ(runs, QStringList{"second"});

    registry.unregister(QStringLiteral("/moments"), second);
    // Removing the stored handler drops the prefix as well, so the registry reports itself empty
    // and the next dispatch answers false.
    EXPECT_TRUE(registry.isEmpty());
    EXPECT_FALSE(runTask(registry.dispatch(QStringLiteral("/moments"))));
}

TEST(BackDecision, only_the_chat_tab_sends_the_app_to_the_background) {
    // A path below /chat, such as /chat/cnv_1, counts as the chat tab. /chats begins with the same
    // letters but is another path segment, so a plain starts-with test would send it to the
    // background by mistake.
    const std::pair<const char*, BackAction> cases[] = {
        {"/chat", BackAction::backgroundApp},     {"/chat/cnv_1", BackAction::backgroundApp},
        {"/contacts", BackAction::goToChat},      {"/chats", BackAction::goToChat},
        {"/settings", BackAction::goToChat},      {"/", BackAction::goToChat},
    };
    for (const auto& [location, action] : cases) EXPECT_EQ(decideBackAction(QString::fromLatin1(location)), action) << location;
}

/// A container with the chat list over the test database, a recording router and counting lists.
class ShellRefreshTest : public test::ChatListTest {
protected:
    // The base fixture is set up first because the overrides use its members: scheduler is read
    // right here, while deps() is called later, when the container builds the chat list.
    void SetUp() override {
        test::ChatListTest::SetUp();
        container = std::make_unique<ProviderContainer>(std::vector<Override>{
            schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
            chatListProvider.overrideWith([this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); }),
            appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)),
            refreshFriendsProvider.overrideWithValue(std::shared_ptr<FriendsNotifier>(friends)),
            refreshFriendRequestsProvider.overrideWithValue(std::shared_ptr<FriendRequestsNotifier>(requests)),
            refreshMomentFeedProvider.overrideWithValue(std::shared_ptr<MomentFeedNotifier>(feed)),
            methodChannelBusProvider.overrideWithValue(static_cast<MethodChannelBus*>(&bus)),
        });
        // The first read builds the chat list, and the wait lets it finish hydrating before a test
        // takes its starting counts. If the wait runs out, the fatal assertion keeps the test body
        // from running.
        ASSERT_TRUE(test::spinUntil([this] { return !container->read(chatListProvider).hydrating(); }));
    }
    void TearDown() override {
        // The container goes before the base fixture is torn down, because the chat list it owns
        // was built from that fixture's deps().
        container.reset();
        test::ChatListTest::TearDown();
    }

    int flashes() { return *container->read(refreshFlashProvider); }
    /// Runs the refresh command at `location` and lets what it started finish.
    void refreshAt(const QString& location) {
        // desktopRefreshCurrent() is given no location, so the test sets the place through the
        // router that the container hands out.
        router->locations.push_back(location);
        desktopRefreshCurrent(*container);
        settle();
    }

    // These objects exist before SetUp() puts them into the container. The shared pointers let a
    // test read the counters of the same objects that the refresh command calls.
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::shared_ptr<RefreshCountingFriends> friends = std::make_shared<RefreshCountingFriends>();
    std::shared_ptr<RefreshCountingFriendRequests> requests = std::make_shared<RefreshCountingFriendRequests>();
    std::shared_ptr<RefreshCountingMomentFeed> feed = std::make_shared<RefreshCountingMomentFeed>();
    // The container gets a bare pointer to this bus. Members are destroyed in reverse order, so
    // the bus has to stay declared above the container to outlive it.
    MethodChannelBus bus;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(ShellRefreshTest, each_location_reloads_its_own_list_and_counts_one_flash) {
    struct Case {
        const char* location;
        int chatLoads;
        int friendLoads;
        int requestLoads;
        int feedLoads;
        const char* logLine;
    };
    // The first and last rows load nothing and still expect a flash, since a refresh with nothing
    // to do counts as a successful one. An open chat under /chat must not reload the chat list,
    // while /contacts starts two loads.
    const Case cases[] = {
        {"/chat/cnv_1", 0, 0, 0, 0, "[refresh] /chat/cnv_1 → silent no-op (WS-driven)"},
        {"/chat", 1, 0, 0, 0, "[refresh] /chat → chatListProvider.load()"},
        {"/contacts", 0, 1, 1, 0, "[refresh] /contacts → friends + friendRequests (parallel)"},
        {"/moments", 0, 0, 0, 1, "[refresh] /moments → momentFeedProvider.load()"},
        {"/downloads", 0, 0, 0, 0, "[refresh] unmatched location → silent no-op"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // All rows share one fixture, so the counters keep growing and just the differences are
        // compared. After /contacts the friends stand at 1, and /moments must add 0 to that. The
        // chat list is the real notifier, so its loads are counted by the requests it sends.
        const qsizetype chatLoadsBefore = chats->requests.size();
        const int friendsBefore = friends->loads, requestsBefore = requests->loads, feedBefore = feed->loads;
        const int flashBefore = flashes();
        // A new capture for each row keeps a line logged by an earlier row from satisfying the
        // check of this one.
        test::MessageCapture log;
        refreshAt(QString::fromLatin1(c.location));
        EXPECT_EQ(chats->requests.size() - chatLoadsBefore, c.chatLoads);
        EXPECT_EQ(friends->loads - friendsBefore, c.friendLoads);
        EXPECT_EQ(requests->loads - requestsBefore, c.requestLoads);
        EXPECT_EQ(feed->loads - feedBefore, c.feedLoads);
        EXPECT_EQ(flashes(), flashBefore + 1);
        // The expected text is a whole line, not a part of one. It is read as UTF-8 because the
        // arrow takes three bytes, which Latin-1 would turn into three characters.
        EXPECT_TRUE(log.lines().contains(QString::fromUtf8(c.logLine))) << log.text().toStdString();
    }
}

TEST_F(ShellRefreshTest, a_page_handler_answers_alone_while_registered_and_counts_no_flash) {
    const auto registry = *container->read(refreshRegistryProvider);
    QStringList runs;
    const auto pageHandler = recordingRefreshHandler(runs, "moments page");
    registry->registerHandler(QStringLiteral("/moments"), pageHandler);

    refreshAt(QStringLiteral("/moments"));
    EXPECT_EQ(runs, QStringList{"moments page"});
    // The built-in refresh of /moments would have raised this to 1, so 0 shows that the page's
    // handler took its place. The flash counter belongs to the built-in path and stays at 0 as
    // well.
    EXPECT_EQ(feed->loads, 0);
    EXPECT_EQ(flashes(), 0);

    registry->unregister(QStringLiteral("/moments"), pageHandler);
    refreshAt(QStringLiteral("/moments"));
    // The list still has its single entry from the first refresh. The second one found no handler
    // and fell through to the built-in reload, which also brings the flash.
    EXPECT_EQ(runs, QStringList{"moments page"});
    EXPECT_EQ(feed->loads, 1);
    EXPECT_EQ(flashes(), 1);
}

TEST_F(ShellRefreshTest, a_failed_refresh_is_logged_and_counts_no_flash) {
    // The built-in refresh: the friend list fails, the requests still finish loading.
    friends->fail = true;
    {
        test::MessageCapture log;
        refreshAt(QStringLiteral("/contacts"));
        EXPECT_TRUE(log.text().contains("[refresh] /contacts failed: ")) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains("friends unreachable"));
    }
    // The two loads of /contacts run side by side. Had the requests waited for the friends to
    // succeed, the exception would have kept this at 0.
    EXPECT_EQ(requests->loads, 1);
    EXPECT_EQ(flashes(), 0);

    // A page's handler.
    QStringList runs;
    (*container->read(refreshRegistryProvider))->registerHandler(QStringLiteral("/moments"),
                                                                 recordingRefreshHandler(runs, "moments page", true));
    {
        test::MessageCapture log;
        refreshAt(QStringLiteral("/moments"));
        // The handler throws its name followed by " failed", so finding that text shows that its
        // exception was caught and logged instead of leaving the refresh command.
        EXPECT_TRUE(log.text().contains("moments page failed")) << log.text().toStdString();
    }
    EXPECT_EQ(runs, QStringList{"moments page"});
    EXPECT_EQ(flashes(), 0);

    // Nothing is left broken: the next refresh that succeeds counts.
    refreshAt(QStringLiteral("/downloads"));
    // The friends are still set to fail and the failing page handler is still registered, so this
    // last refresh uses a location that reaches neither of them.
    EXPECT_EQ(flashes(), 1);
}

TEST_F(ShellRefreshTest, back_pops_first_then_goes_to_chat_or_leaves_from_it) {
    int leaves = 0;
    // The callback is what the caller supplies for leaving the application. Counting its calls
    // shows at which step of the back request it is used.
    const auto leave = [&leaves] { ++leaves; };

    // Something pushed on the router: it is closed, nothing else happens.
    router->locations = {QStringLiteral("/contacts")};
    router->pushed = {QStringLiteral("/chat/cnv_1")};
    handleBackFromPlatform(*container, leave);
    // The pushed page is taken off and locations keeps its one entry, so closing a page does not
    // also switch the tab.
    EXPECT_TRUE(router->pushed.isEmpty());
    EXPECT_EQ(router->locations, QStringList{"/contacts"});

    // Another tab: back to the chat tab, with the chat list reloaded.
    const qsizetype chatLoadsBefore = chats->requests.size();
    handleBackFromPlatform(*container, leave);
    settle();
    // With nothing pushed, /contacts is decided as goToChat. That move also starts one chat list
    // request, which is why settle() runs before the checks.
    EXPECT_EQ(router->currentPath(), "/chat");
    EXPECT_EQ(chats->requests.size(), chatLoadsBefore + 1);
    EXPECT_EQ(leaves, 0);

    // The chat tab: the host moves the application to the background.
    QStringList hostCalls;
    // This handler plays the platform's side of the "back" channel. It takes the call by value, so
    // the coroutine owns its own copy.
    bus.setHandler(ChannelSide::Host, QStringLiteral("back"), [&hostCalls](MethodCall call) -> QCoro::Task<QVariant> {
        hostCalls << call.method;
        // An empty result is still an answer. The request counts as handled, and the leave
        // callback is not used.
        co_return QVariant();
    });
    handleBackFromPlatform(*container, leave);
    settle();
    EXPECT_EQ(hostCalls, QStringList{"moveTaskToBack"});
    EXPECT_EQ(leaves, 0);

    // Without a host side for it, the application is left instead.
    bus.setHandler(ChannelSide::Host, QStringLiteral("back"), {});
    handleBackFromPlatform(*container, leave);
    settle();
    EXPECT_EQ(leaves, 1);
    // Leaving the application does not navigate: the router still stands on the chat tab.
    EXPECT_EQ(router->currentPath(), "/chat");
}

}  // namespace
}  // namespace ostrel
