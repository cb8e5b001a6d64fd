// Opening a chat: the chat location's redirect into the wide window's selection, what a location
// says about the chat, openChatSession on wide and narrow windows, pushing a chat room over open
// overlays, and the details of a conversation.
#include "app/core/router/desktop_router.h"
#include "app/core/shell/chat_room_router.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/chat/logic/conversation_detail_pages.h"
#include "app/features/chat/presentation/conversation_detail.h"
#include "app/framework/async/run_task.h"
#include "app/framework/routing/router.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/providers/chat_list/chat_list_test_support.h"
#include "tests/core/shell/shell_fixture.h"

#include <QLabel>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::ShellFixture;

/// The real route table, signed in, on a window of the width the test sets.
struct ChatRouteTable {
    // Declared before the router so that it is built first and destroyed last, because the route
    // table is made from it.
    ProviderContainer container;
    std::unique_ptr<Router> router;
    // The tests set the window width after this constructor has run, so the routes have to look
    // the width up on each navigation and not when the table is built.
    explicit ChatRouteTable(const QString& start = QStringLiteral("/chat")) {
        RouterConfig config;
        config.routes = desktopRoutes(container);
        config.initialLocation = start;
        router = std::make_unique<Router>(std::move(config));
    }
    // Empty while no chat is selected, so tests check the returned reference before they look
    // inside it.
    ChatSelectionRef selection() { return *container.read(selectedChatProvider); }
};

TEST(ChatRoute, a_wide_window_selects_the_chat_and_stays_on_the_chat_tab) {
    const QString location = QStringLiteral("/chat/cnv_c1?name=Ann&msg=msg-9");
    ChatRouteTable wide;
    wide.container.set(shellWindowWidthProvider, 1280.0);
    // The push goes through the redirect: the query ends up in the selection and the location
    // becomes the plain chat tab. Nothing is stacked, which is why there is nothing to pop
    // afterwards.
    wide.router->push(location);
    EXPECT_EQ(wide.router->currentLocation(), "/chat");
    EXPECT_FALSE(wide.router->canPop());
    const ChatSelectionRef selected = wide.selection();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "cnv_c1");
    EXPECT_EQ(selected->name, "Ann");
    EXPECT_EQ(selected->initialMessageId, "msg-9");
    // The location has no peerId, and that must read as absent, not as an empty id.
    EXPECT_EQ(selected->peerId, std::nullopt);

    // From another tab (a group made on the contacts tab) the chat tab comes forward with it.
    ChatRouteTable fromContacts(QStringLiteral("/contacts"));
    fromContacts.container.set(shellWindowWidthProvider, 1280.0);
    fromContacts.router->push(location);
    EXPECT_EQ(fromContacts.router->currentLocation(), "/chat");
    ASSERT_TRUE(fromContacts.selection());
    EXPECT_EQ(fromContacts.selection()->sessionId, "cnv_c1");

    ChatRouteTable narrow;
    // Below the wide layout's width the same location is not redirected. The room is stacked over
    // the tab, and the selection stays empty, so the chat is not opened in two places.
    narrow.container.set(shellWindowWidthProvider, 719.0);
    narrow.router->push(location);
    EXPECT_EQ(narrow.router->stackedPaths(), (QStringList{"/chat", "/chat/cnv_c1"})) << "the room opens over the tab";
    EXPECT_FALSE(narrow.selection());

    ChatRouteTable refused;
    refused.container.set(shellWindowWidthProvider, 1280.0);
    // Decoded, the peerId is "../admin". The window is wide here on purpose: on a narrow one the
    // selection would be empty anyway and the check would prove nothing.
    refused.router->push(QStringLiteral("/chat/cnv_a?peerId=..%2Fadmin"));
    EXPECT_FALSE(refused.selection()) << "a malformed location selects nothing";
}

// The flags count only as exact lower-case "true"; "TRUE" and "True" read as false. Missing and
// empty differ for the name: without one the default title is used, while "name=" stays an empty
// name. For peerId and draft an empty value is the same as none.
TEST(ChatRoute, what_a_location_says_about_the_chat) {
    ChatRouteTable table;
    struct Case {
        const char* location;
        QString name;
        bool agent;
        bool group;
        std::optional<QString> peerId;
        std::optional<QString> draft;
    };
    const Case cases[] = {
        {"/chat/cnv_1?name=A&agent=TRUE&group=True", "A", false, false, std::nullopt, std::nullopt},
        {"/chat/cnv_1?name=A&agent=true&group=true", "A", true, true, std::nullopt, std::nullopt},
        {"/chat/cnv_1", "Chat", false, false, std::nullopt, std::nullopt},
        {"/chat/cnv_1?name=&peerId=usr_b&draft=hi%20%26%20bye", "", false, false, "usr_b", "hi & bye"},
        {"/chat/cnv_1?peerId=&draft=", "Chat", false, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        // Resolving gives the match without navigating, so one table serves all the cases and none
        // leaves a stack or selection behind for the next.
        const RouteMatchList match = table.router->resolve(QString::fromLatin1(c.location));
        ASSERT_FALSE(match.isError());
        const ChatSelection selection = chatRouteSelection(match.state);
        EXPECT_EQ(selection.sessionId, "cnv_1");
        EXPECT_EQ(selection.name, c.name);
        EXPECT_EQ(selection.isAgent, c.agent);
        EXPECT_EQ(selection.isGroup, c.group);
        EXPECT_EQ(selection.peerId, c.peerId);
        EXPECT_EQ(selection.draft, c.draft);
    }
    // The active locale is shared by the whole process. It is put back before the checks, so that
    // a later test comparing English texts does not run in Chinese; the title was already taken
    // while Chinese was active.
    setActiveLocale(QLocale(QLocale::Chinese));
    const ChatSelection chinese = chatRouteSelection(table.router->resolve(QStringLiteral("/chat/cnv_1")).state);
    setActiveLocale(QLocale(QLocale::English));
    EXPECT_EQ(chinese.name, lookupAppLocalizations(u"zh").chatDefaultSessionName());
    EXPECT_NE(chinese.name, "Chat") << "the default title is in the interface language";
}

// The base class supplies the chat source and deps(), which let the real chat list notifier run on
// rows chosen by the test.
class OpenChatSessionTest : public test::ChatListTest {};

TEST_F(OpenChatSessionTest, selects_on_a_wide_window_and_pushes_the_location_on_a_narrow_one) {
    ShellFixture fixture;
    // The two rows differ in what they say of the peer: the "self" row has none, while the other
    // names "usr_d". Opening the self chat without a peer therefore shows where its peer comes
    // from.
    chats->pages.insert(QString(),
                        ChatListPage{{test::chatRow("cnv_self", 2, {}, "self"), test::chatRow("cnv_d", 1, "usr_d")}});
    auto container = fixture.make({chatListProvider.overrideWith(
        [this](Ref& ref) { return std::make_unique<ChatListNotifier>(ref, deps()); })});
    // The list has to finish hydrating and then load its rows before any chat is opened, because
    // the chat with oneself is recognised by its row and not by an argument of the call.
    ASSERT_TRUE(test::spinUntil([&] { return !container->read(chatListProvider).hydrating(); }));
    run(container->read(chatListProvider).load());
    container->set(currentUserIdProvider, QStringLiteral("usr_me"));

    container->set(shellWindowWidthProvider, 1280.0);
    // After the id and name come the agent flag, the group flag, the peer and the message to start
    // at, in that order. The two flags are neighbouring bools, so swapping them would still
    // compile.
    openChatSession(*container, "cnv_d", "Dan & Co", false, false, "usr_d", "msg-3");
    ChatSelectionRef selected = *container->read(selectedChatProvider);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->sessionId, "cnv_d");
    EXPECT_EQ(selected->name, "Dan & Co");
    EXPECT_EQ(selected->peerId, "usr_d");
    EXPECT_EQ(selected->initialMessageId, "msg-3");
    EXPECT_EQ(selected->draft, std::nullopt);
    openChatSession(*container, "cnv_self", "Notes", false, false);
    selected = *container->read(selectedChatProvider);
    EXPECT_EQ(selected->peerId, "usr_me") << "the chat with oneself has the user as its peer";
    EXPECT_TRUE(fixture.router->pushed.isEmpty()) << "a wide window only selects";

    // Cleared so that the final check means something: a selection left over from the wide half
    // would hide whether the narrow half had selected anything.
    container->set(selectedChatProvider, ChatSelectionRef());
    container->set(shellWindowWidthProvider, 700.0);
    // The ampersand has to arrive as "%26", or the query would end the name at "A" and start a new
    // parameter. This chat has no row and no peer is passed, so peerId is left out of the location
    // altogether, as is msg when no message is given.
    openChatSession(*container, "cnv_g", "A&B", false, true);
    openChatSession(*container, "cnv_self", "Notes", false, false);
    openChatSession(*container, "cnv_d", "Dan", true, false, "usr_d", "msg-3");
    EXPECT_EQ(fixture.router->pushed,
              (QStringList{"/chat/cnv_g?name=A%26B&agent=false&group=true",
                           "/chat/cnv_self?name=Notes&agent=false&group=false&peerId=usr_me",
                           "/chat/cnv_d?name=Dan&agent=true&group=false&peerId=usr_d&msg=msg-3"}));
    EXPECT_FALSE(*container->read(selectedChatProvider));
    settle();
}

TEST(PushChatRoom, closes_the_windows_overlays_and_replaces_an_open_room) {
    ShellFixture fixture;
    QWidget window;
    window.resize(800, 600);
    auto* page = new QLabel(QStringLiteral("profile"), &window);
    window.show();
    // The stack is looked up from a widget inside the window. pushChatRoom gets the same page, so
    // it finds these overlays without being told about them.
    OverlayStack* overlays = OverlayStack::of(page);
    auto dialog = overlays->push(new OverlayRoute);
    auto sheet = overlays->push(new OverlayRoute);
    ASSERT_EQ(overlays->routes().size(), 2);

    // Stands for a room that is already open. Going to "/chat" before the push takes it off the
    // stack, so that going back from the new room leads to the tab and not to the old room.
    fixture.router->pushed = {QStringLiteral("/chat/cnv_old?name=O")};
    pushChatRoom(*fixture.container, page, QStringLiteral("/chat/cnv_new?name=N"));
    EXPECT_TRUE(overlays->routes().isEmpty()) << "dialogs and sheets over the page close first";
    EXPECT_EQ(fixture.router->locations, QStringList{"/chat"}) << "the open room leaves the stack";
    EXPECT_EQ(fixture.router->pushed.back(), "/chat/cnv_new?name=N");
}

// One object plays both builders, so the calls land in a single list that shows their order as
// well as which builder was asked.
class RecordingDetailPages final : public GroupInfoPageBuilder, public UserProfilePageBuilder {
public:
    QWidget* buildGroupInfoPage(const QString& chatId, const QString& title) override {
        calls << "group " + chatId + " " + title;
        // The page is returned without a parent, so whoever receives it has to delete it.
        return new QLabel(title);
    }
    QWidget* buildUserProfilePage(const QString& userId) override {
        calls << "profile " + userId;
        return new QLabel(userId);
    }
    QStringList calls;
};

TEST(OpenConversationDetail, a_group_opens_its_info_and_a_direct_chat_the_peers_profile) {
    ShellFixture fixture;
    auto pages = std::make_shared<RecordingDetailPages>();
    auto sheets = std::make_shared<fakes::FakeDesktopModalSheetService>();
    auto container = fixture.make({
        desktopModalSheetServiceProvider.overrideWithValue(std::shared_ptr<DesktopModalSheetService>(sheets)),
        groupInfoPageBuilderProvider.overrideWithValue(std::shared_ptr<GroupInfoPageBuilder>(pages)),
        userProfilePageBuilderProvider.overrideWithValue(std::shared_ptr<UserProfilePageBuilder>(pages)),
    });
    QWidget context;
    // Each call carries one argument that must have no effect: a group is opened by its chat id
    // whatever the peer, and a direct chat by its peer whatever the chat id. A mix-up would put an
    // "ignored" id into the recorded calls.
    runTask(openConversationDetail(*container, &context, "cnv_g", true, "usr_ignored", "Team"));
    runTask(openConversationDetail(*container, &context, "cnv_ignored", false, "usr_b", "Bob"));
    EXPECT_EQ(pages->calls, (QStringList{"group cnv_g Team", "profile usr_b"}));
    EXPECT_EQ(sheets->titles, (QStringList{"Group info", "Details"}));
    // The sheet service here is a fake that only keeps the pages, so the test frees them. The
    // freed pointers remain in the list, which is why just the titles are looked at from here on.
    qDeleteAll(sheets->pages);

    // Before the groups and profile features install their pages nothing opens.
    auto bare = fixture.make({desktopModalSheetServiceProvider.overrideWithValue(
        std::shared_ptr<DesktopModalSheetService>(sheets))});
    // The same sheets object is used again with its two earlier titles, so a count that stays at
    // two shows that neither call opened a sheet.
    runTask(openConversationDetail(*bare, &context, "cnv_g", true, "", "Team"));
    runTask(openConversationDetail(*bare, &context, "cnv_d", false, "usr_b"));
    EXPECT_EQ(sheets->titles.size(), 2);
}

}  // namespace
}  // namespace ostrel
