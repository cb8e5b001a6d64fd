// The desktop shell: the rail's selection, badges, entries and avatar menu; the body that follows
// the tab route; the chat detail pane; the double-click strip; the window width it publishes; and
// how it looks.
#include "app/core/services/shell/app_router.h"
#include "app/core/router/desktop_router.h"
#include "app/core/providers/ui_state_notifiers.h"
#include "app/core/shell/desktop_panes.h"
#include "app/features/chat/logic/mention_text_editing_controller.h"
#include "app/features/chat/presentation/room/chat_room_page.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/shell/main_shell_desktop.h"
#include "app/core/shell/rail_item.h"
#include "app/core/shell/route_error_page.h"
#include "app/core/widgets/status_marks.h"
#include "app/framework/routing/router.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/router_view.h"
#include "tests/core/shell/shell_fixture.h"
#include "tests/core/widgets/kit_looks.h"

#include <QCoreApplication>
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::RailSources;
using test::ShellFixture;

// The items come in a fixed order that the checks rely on: 0 to 3 are the tabs, 4 is the Glimlet
// entry and 5 the local agents. The last two are not tabs, so selectedTabIndex() is -1 while one
// of them is selected.
TEST(SideRail, selects_the_entry_of_the_location) {
    ShellFixture fixture;
    SideRail rail(*fixture.container);
    struct Case {
        const char* location;
        int tab;
        bool glimlet;
        bool localAgents;
    };
    // /settings and /sync-history have no entry on the rail and must clear the selection. Each
    // stands after a row that selected something, or after another empty one, so a selection left
    // over from before would show.
    const Case cases[] = {
        {"/chat", 0, false, false},          {"/contacts", 1, false, false},  {"/moments", 2, false, false},
        {"/downloads", 3, false, false},     {"/glimlet", -1, true, false},   {"/local-agents", -1, false, true},
        {"/settings", -1, false, false},     {"/sync-history", -1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        rail.setLocation(QString::fromLatin1(c.location));
        EXPECT_EQ(rail.selectedTabIndex(), c.tab);
        const QList<RailItem*> items = rail.items();
        // With an expected tab of -1 the comparison is false for all four indexes, so this one
        // line also checks that no tab stays selected.
        for (int index = 0; index < 4; ++index) EXPECT_EQ(items[index]->isSelected(), index == c.tab);
        EXPECT_EQ(items[4]->isSelected(), c.glimlet);
        EXPECT_EQ(items[5]->isSelected(), c.localAgents);
    }
}

TEST(SideRail, badge_priority_per_tab) {
    using Kind = RailBadge::Kind;
    struct Case {
        const char* name;
        RailSources sources;
        RailBadge chat;
        RailBadge contacts;
        RailBadge downloads;
    };
    // Where two sources are set at once, the row shows which one wins: a waiting question hides
    // three unread chats, and one running download shows the count 1 instead of the dot for unseen
    // ones.
    const Case cases[] = {
        {"nothing", {}, {}, {}, {}},
        {"a waiting question wins over unread chats", {.askWaiting = true, .unreadChats = 3}, {Kind::ask}, {}, {}},
        {"unread chats", {.unreadChats = 1}, {Kind::dot}, {}, {}},
        {"incoming friend requests", {.friendRequests = 2}, {}, {Kind::dot}, {}},
        {"a running download wins over unseen ones",
         {.downloading = 1, .downloadsUnseen = true},
         {},
         {},
         {Kind::count, 1}},
        {"unseen downloads once none runs", {.downloadsUnseen = true}, {}, {}, {Kind::dot}},
    };
    ShellFixture fixture;
    SideRail rail(*fixture.container);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.container->set(test::railSourcesForTest, c.sources);
        // Rendering at once saves the test from waiting for a frame after the sources change.
        rail.renderNow();
        EXPECT_EQ(rail.badgeOf(0), c.chat);
        EXPECT_EQ(rail.badgeOf(1), c.contacts);
        // The moments tab has no badge in any of these rows, whatever the sources say.
        EXPECT_EQ(rail.badgeOf(2), RailBadge{});
        EXPECT_EQ(rail.badgeOf(3), c.downloads);
        // Looked up by object name and checked both ways: the widget must exist for a waiting
        // question and must be absent for every other kind.
        auto* ask = rail.findChild<UnreadBadge*>(QStringLiteral("chat-rail-ask"));
        EXPECT_EQ(ask != nullptr, c.chat.kind == Kind::ask);
        if (ask) EXPECT_EQ(ask->text(), "?");
        if (c.downloads.kind == Kind::count) {
            auto* count = rail.findChild<UnreadBadge*>(QStringLiteral("railBadge3"));
            ASSERT_NE(count, nullptr);
            EXPECT_EQ(count->text(), "1");
        }
        // One rail serves all rows, so a widget left from an earlier row would be counted here.
        // Going from the question to the unread dot must give 1, not 2. No event loop runs in
        // between, so an old badge that merely waited for deletion as a child would be found too.
        EXPECT_EQ(rail.findChildren<UnreadBadge*>().size(),
                  int(c.chat.kind != Kind::none) + int(c.contacts.kind != Kind::none) +
                      int(c.downloads.kind != Kind::none))
            << "a badge that is replaced leaves nothing behind";
    }
}

TEST(SideRail, entries_navigate_and_reload_their_tab) {
    ShellFixture fixture;
    SideRail rail(*fixture.container);
    // The rail gets a real size and is shown so that its items are laid out, because the clicks
    // below aim at the centre of each item's rectangle.
    rail.resize(rail.sizeHint());
    rail.show();
    const QList<RailItem*> items = rail.items();
    // A tooltip is the label, two spaces and the shortcut. An entry without a shortcut, such as
    // Glimlet, shows the label alone with no spaces after it.
    EXPECT_EQ(items[0]->toolTip(), "Chat  Ctrl+1");
    EXPECT_EQ(items[3]->toolTip(), "Files  Ctrl+4");
    EXPECT_EQ(items[4]->toolTip(), "Glimlet");
    EXPECT_EQ(items[5]->toolTip(), "Local Agents  Ctrl+5");

    QTest::mouseClick(items[1], Qt::LeftButton, {}, items[1]->rect().center());
    QTest::mouseClick(items[4], Qt::LeftButton, {}, items[4]->rect().center());
    QTest::mouseClick(items[5], Qt::LeftButton, {}, items[5]->rect().center());
    // One navigation per click, in the order of the clicks. The rail was never given a location,
    // so none of them counts as a second tap.
    EXPECT_EQ(fixture.router->locations, (QStringList{"/contacts", "/glimlet", "/local-agents"}));
    // Just one of the three clicks was on the contacts tab, so a reload tied to every entry would
    // give more than 1.
    EXPECT_EQ(fixture.friendReloads, 1) << "the contacts tab reloads the friends";
}

TEST(SideRail, a_click_on_the_selected_entry_counts_a_second_tap_of_its_tab) {
    ShellFixture fixture;
    SideRail rail(*fixture.container);
    rail.resize(rail.sizeHint());
    rail.show();
    const QList<RailItem*> items = rail.items();
    // The state is read anew on each call, so the checks see the taps counted since the last one.
    const auto taps = [&] { return fixture.container->read(tabDoubleTapProvider).state(); };
    const auto click = [](RailItem* item) { QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center()); };

    // The rail is told its location by hand. What is selected at the moment of the click decides
    // whether that click counts as a second tap.
    rail.setLocation(QStringLiteral("/contacts"));
    click(items[0]);
    EXPECT_TRUE(taps().isEmpty()) << "the first click only goes to the tab";

    rail.setLocation(QStringLiteral("/chat"));
    click(items[0]);
    click(items[0]);
    rail.setLocation(QStringLiteral("/moments"));
    click(items[2]);
    // The click made from /contacts is left out. The two made while /chat was selected give 2, and
    // the one on /moments gives 1, so each tab keeps its own count.
    EXPECT_EQ(taps(), (QHash<QString, int>{{"/chat", 2}, {"/moments", 1}}));
    // Four clicks give four navigations, including the first one, which counted no tap. Counting a
    // tap comes on top of the navigation and does not replace it.
    EXPECT_EQ(fixture.router->locations, (QStringList{"/chat", "/chat", "/chat", "/moments"}))
        << "a second click still goes to the tab's own page";
}

class RecordingSettingsWindow final : public DesktopSettingsWindow {
public:
    void showDesktopSettingsWindow(QWidget*, std::optional<SettingsDoor> door, std::optional<SettingsSection>) override {
        // A call without a door is recorded as general, so the list cannot tell it from a call
        // that asked for the general door.
        doors.push_back(door.value_or(SettingsDoor::general));
    }
    QList<SettingsDoor> doors;
};

TEST(SideRail, the_avatar_menu_grows_up_beside_the_avatar_and_opens_the_settings_doors) {
    ShellFixture fixture;
    auto settings = std::make_shared<RecordingSettingsWindow>();
    // A second container is made because the fixture's own one has no settings window. The test
    // keeps its shared pointer to read the doors that the rail asked for.
    auto container = fixture.make(
        {desktopSettingsWindowProvider.overrideWithValue(std::shared_ptr<DesktopSettingsWindow>(settings))});
    SideRail rail(*container);
    // A fixed height makes the avatar's place predictable. It sits 16 above the bottom edge and is
    // 48 high, so its top is 640 - 16 - 48 = 576.
    rail.resize(SideRail::kWidth, 640);
    rail.show();
    EXPECT_EQ(rail.avatarBox()->toolTip(), "Mei");
    QWidget* avatar = rail.avatarBox();
    EXPECT_EQ(avatar->geometry(), QRect(0, 640 - 16 - 48, 72, 48));
    QTest::mouseClick(avatar, Qt::LeftButton, {}, avatar->rect().center());

    const QRect box(avatar->mapToGlobal(QPoint(0, 0)), avatar->size());
    // The menu opens 4 to the right of the avatar and 16 below its middle. With the rail at global
    // 0, 0 the box runs from y 576 to 623, its integer centre is 599, and the position becomes 76,
    // 615.
    EXPECT_EQ(fixture.menus->lastPosition, QPointF(box.x() + 72 + 4, box.center().y() + 16));
    // The position marks the lower end of the menu: it has to grow upwards, since the avatar sits
    // at the bottom of the rail and little room is left below.
    EXPECT_TRUE(fixture.menus->lastPlacement.growUp);
    QStringList labels;
    QStringList hints;
    for (const ContextMenuItem& item : fixture.menus->lastItems) {
        labels << item.label;
        hints << item.shortcut;
    }
    EXPECT_EQ(labels, (QStringList{"General Settings", "Agent Management"}));
    EXPECT_EQ(hints, (QStringList{"Ctrl+,", "Ctrl+Shift+,"}));
    // The entries are chosen in the opposite order to the menu, so the recorded doors prove that
    // each entry opens its own door. Both choices come from a single opening of the menu.
    ASSERT_TRUE(fixture.menus->choose("Agent Management"));
    ASSERT_TRUE(fixture.menus->choose("General Settings"));
    EXPECT_EQ(settings->doors, (QList<SettingsDoor>{SettingsDoor::agents, SettingsDoor::general}));

    // Without a settings window the entries do nothing, and nothing breaks.
    SideRail bare(*fixture.container);
    // Opened directly, with no click, so this rail needs neither a size nor to be shown.
    bare.openAvatarMenu();
    EXPECT_TRUE(fixture.menus->choose("General Settings"));
}

TEST(SideRail, an_account_without_a_name_is_the_account) {
    ShellFixture fixture;
    // Just the user id is set and the name keeps its default. The tooltip must then fall back to
    // the general word and not show the raw id usr_x.
    auto container = fixture.make({railAccountProvider.overrideWithValue(RailAccount{.userId = "usr_x"})});
    SideRail rail(*container);
    EXPECT_EQ(rail.avatarBox()->toolTip(), "Account");
}

TEST(ChatDetailPane, shows_the_placeholder_or_one_page_per_chat) {
    ShellFixture fixture;
    ProviderContainer& container = *fixture.container;
    ChatDetailPane pane(container);
    pane.resize(600, 400);
    pane.show();
    // When a chat page is shown this gives an empty string, so a comparison with the placeholder's
    // text fails cleanly instead of using a null pointer.
    const auto placeholderText = [&pane]() -> QString {
        auto* placeholder = qobject_cast<DetailPanePlaceholder*>(pane.current());
        return placeholder ? placeholder->label()->text() : QString();
    };
    EXPECT_EQ(placeholderText(), "Select a chat to start messaging");

    const auto select = [&container](const QString& id, const QString& draft = {}) {
        // An empty draft is passed on as no draft at all, so selecting a chat without one says
        // nothing about the text in its composer.
        const std::optional<QString> text = draft.isEmpty() ? std::nullopt : std::optional(draft);
        // A new selection object is made on every call, even for the chat that is already
        // selected, so the pane is told about the change and can take over a new draft.
        container.set(selectedChatProvider,
                      std::make_shared<const ChatSelection>(ChatSelection{.sessionId = id, .name = "N", .draft = text}));
        // The pane follows the provider with the next frame, so one has to run before the checks.
        test::frames(1);
    };
    select("cnv_a");
    QWidget* first = pane.current();
    auto* room = qobject_cast<ChatRoomPage*>(first);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->args().sessionId, "cnv_a");
    EXPECT_EQ(first->geometry(), pane.rect());
    select("cnv_a", "hello");
    // The room pointer taken above is used again right after this check, which is valid because
    // the page was kept and not rebuilt.
    EXPECT_EQ(pane.current(), first) << "the same chat keeps its page";
    EXPECT_EQ(room->composerText().text(), "hello") << "and takes the new selection's draft";
    select("cnv_b");
    // The old page may already be gone here, so the pointer is compared as an address and not
    // followed.
    EXPECT_NE(pane.current(), first);
    EXPECT_EQ(pane.shownSessionId(), "cnv_b");
    // A null selection means that no chat is open, and it brings back the placeholder from the
    // start of the test.
    container.set(selectedChatProvider, ChatSelectionRef());
    test::frames(1);
    EXPECT_EQ(placeholderText(), "Select a chat to start messaging");
}

/// A page with a button in the band the double-click strip covers.
struct TopButtonPage {
    // The struct deletes nothing itself. The button belongs to the page as its Qt parent, and the
    // test hands the page to the shell.
    QWidget* page = new QWidget;
    QPushButton* button = new QPushButton(QStringLiteral("top"), page);
    // The button covers x 10 to 89 and y 4 to 23 of the page. The clicks below are aimed inside
    // that area.
    TopButtonPage() { button->setGeometry(10, 4, 80, 20); }
};

TEST(MainShellDesktop, double_clicks_along_the_top_zoom_and_single_clicks_reach_the_controls) {
    ShellFixture fixture;
    TopButtonPage top;
    MainShellDesktop shell(*fixture.container, QStringLiteral("/settings"), top.page);
    shell.resize(1000, 600);
    shell.show();
    QSignalSpy clicks(top.button, &QPushButton::clicked);
    // The press goes straight to the button near the top of the window. The strip must let it
    // through, so the button reports one click and the window gets no zoom.
    QTest::mouseClick(top.button, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_EQ(fixture.window->count("zoom"), 0);

    struct Case {
        const char* name;
        QWidget* target;
        QPoint shellPoint;
        // A running total since the start of the test, not the zooms of this row alone.
        int zooms;
    };
    // Points are in the shell's coordinates, and the page begins at kWidth + 1. Adding 30 with y
    // 12 lands on the button. The band ends just above kZoomStripHeight, so a point at exactly
    // that height lies outside and the total stays at 2.
    const Case cases[] = {
        {"on a control in the band", top.button, {SideRail::kWidth + 1 + 30, 12}, 1},
        {"on the rail's top", shell.rail(), {20, 5}, 2},
        {"just below the band", top.page, {SideRail::kWidth + 1 + 300, MainShellDesktop::kZoomStripHeight}, 2},
        {"in the page", top.page, {SideRail::kWidth + 1 + 300, 300}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The event is sent to the widget that lies under the point, so the shell has to notice
        // double clicks that are meant for its children. That is why the point is mapped from the
        // shell into the target.
        QTest::mouseDClick(c.target, Qt::LeftButton, {}, c.target->mapFrom(&shell, c.shellPoint));
        test::frames(1);
        EXPECT_EQ(fixture.window->count("zoom"), c.zooms);
    }
}

TEST(MainShellDesktop, keeps_the_window_width_current) {
    ShellFixture fixture;
    QWidget window;
    // The window owns the shell as its Qt parent. It is declared after the fixture and so
    // destroyed before it, which keeps the container alive for as long as the shell uses it.
    auto* shell = new MainShellDesktop(*fixture.container, QStringLiteral("/chat"), new QWidget, &window);
    shell->resize(1280, 700);
    window.resize(1280, 700);
    window.show();
    // The width reaches the provider some time after the resize, so the test waits for it instead
    // of reading it at once.
    EXPECT_TRUE(test::waitUntil([&] { return *fixture.container->read(shellWindowWidthProvider) == 1280.0; }));
    EXPECT_TRUE(isWideLayout(*fixture.container));
    // The window has no layout and the test resizes nothing but the window, so a published 700 has
    // to come from the window's width and not from the shell's own 1280.
    window.resize(700, 700);
    EXPECT_TRUE(test::waitUntil([&] { return *fixture.container->read(shellWindowWidthProvider) == 700.0; }));
    // The limit between the two layouts lies somewhere above 700 and at or below 1280. The test
    // does not fix it any closer.
    EXPECT_FALSE(isWideLayout(*fixture.container));
}

/// The application's router over a URL router of the real route table.
class TableAppRouter final : public AppRouter {
public:
    explicit TableAppRouter(RouterConfig config) : router(std::move(config)) {}
    void go(const QString& path) override { router.go(path); }
    void goWithExtra(const QString& location, const QVariant& extra) override { router.go(location, extra); }
    void push(const QString& location, const QVariant& extra) override { router.push(location, extra); }
    bool canPop() const override { return router.canPop(); }
    void pop() override { router.pop(); }
    QString currentLocation() const override { return router.currentLocation(); }
    QString currentPath() const override { return router.currentPath(); }
    QStringList stackedPaths() const override { return router.stackedPaths(); }
    bool hasNavigator() const override { return router.hasNavigator(); }
    // The pointer leads to a member of this object, so a view built on it must be gone before this
    // router is.
    Router* urlRouter() override { return &router; }
    Router router;
};

/// A signed-in window: the real route table in a router view, the shell around the tab pages.
struct ShellWindow {
    explicit ShellWindow(ShellFixture& fixture)
        : container(fixture.make({appRouterProvider.overrideWith([](Ref& ref) -> std::shared_ptr<AppRouter> {
              RouterConfig config;
              // The routes are built with the container that is creating this router, so their
              // pages read the same providers as the shell around them.
              config.routes = desktopRoutes(ref.container());
              config.initialLocation = QStringLiteral("/chat");
              return std::make_shared<TableAppRouter>(std::move(config));
          })})),
          router(**container->read(appRouterProvider)) {
        // The view comes last because it needs the URL router, which exists once the container has
        // built the application's router.
        view = std::make_unique<RouterView>(*router.urlRouter());
    }
    // Pages the view let go of are deleted later: delete them while their container still lives,
    // before an update they had queued can run in the next test.
    ~ShellWindow() {
        view.reset();
        // Without a running event loop nothing would carry out these deletions. The null receiver
        // covers the waiting deletions of all objects in this thread, not just those of the view.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Searched for anew on each call, so a test can compare the result with an earlier pointer and
    // notice a rebuilt shell. It is null while the view holds none.
    MainShellDesktop* shell() const { return view->findChild<MainShellDesktop*>(); }

    // The order of these members matters: router refers to an object read from the container, so
    // the container has to be initialised first.
    std::unique_ptr<ProviderContainer> container;
    AppRouter& router;
    std::unique_ptr<RouterView> view;
};

TEST(MainShellDesktop, frames_every_tab_and_places_the_page_by_tab) {
    ShellFixture fixture;
    ShellWindow window(fixture);
    window.view->resize(1100, 700);
    window.view->show();
    MainShellDesktop* shell = window.shell();
    ASSERT_NE(shell, nullptr);
    struct Case {
        const char* location;
        MainShellDesktop::Body body;
        int tab;
    };
    // /chat comes again at the end, so the way back from a plain page is checked as well as the
    // way out.
    const Case cases[] = {
        {"/chat", MainShellDesktop::Body::chat, 0},
        {"/contacts", MainShellDesktop::Body::contacts, 1},
        {"/settings", MainShellDesktop::Body::page, -1},
        {"/downloads", MainShellDesktop::Body::page, 3},
        {"/chat", MainShellDesktop::Body::chat, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        window.router.go(QString::fromLatin1(c.location));
        EXPECT_EQ(window.shell(), shell) << "one frame across the tabs";
        EXPECT_EQ(shell->body(), c.body);
        EXPECT_EQ(shell->rail()->selectedTabIndex(), c.tab);
        QWidget* page = window.view->currentPage();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible());
        // The chat and contacts tabs have a split whose list column should hold the tab's page.
        // For all other locations the column is null, and the width check below applies instead.
        const QWidget* column = c.body == MainShellDesktop::Body::chat       ? shell->chatSplit()->listColumn()
                                : c.body == MainShellDesktop::Body::contacts ? shell->contactsSplit()->listColumn()
                                                                             : nullptr;
        // Without a column the page has to fill the space beside the rail: the window's 1100 less
        // the rail and the one pixel between them.
        if (column) EXPECT_TRUE(column->isAncestorOf(page)) << "the tab page is the list column";
        else EXPECT_GE(page->width(), 1100 - SideRail::kWidth - 1);
    }

    // A chat pushed over the tab on a narrow window leaves the shell on the chat tab.
    window.router.push(QStringLiteral("/chat/cnv_a?name=A"));
    // The pushed path carries a chat id and a query, yet the shell underneath keeps the body and
    // the selected tab it had before the push.
    EXPECT_EQ(shell->body(), MainShellDesktop::Body::chat);
    EXPECT_EQ(shell->rail()->selectedTabIndex(), 0);
}

// This test compares nothing. It saves two pictures per look for someone to examine, and stops
// early just if building or drawing the shell breaks.
TEST(MainShellDesktop, gallery) {
    ShellFixture fixture;
    for (const test::KitLook& look : test::kKitLooks) {
        // The look is set before the window is built. It is also released after the window is
        // destroyed, since locals go in reverse order, so the widgets spend their whole life under
        // one look.
        test::ScopedKitLook scoped(look);
        ShellWindow window(fixture);
        // These sources fill all three badges at once: the question on the chat tab, a dot on the
        // contacts and the count 2 on the downloads.
        window.container->set(test::railSourcesForTest,
                              RailSources{.askWaiting = true, .friendRequests = 1, .downloading = 2});
        window.view->resize(1100, 700);
        window.view->show();
        test::frames(2);
        test::saveSnapshot(*window.view, QStringLiteral("shell_chat_%1").arg(QLatin1String(look.suffix)));

        // The same window now shows the other badges: dots for unread chats and unseen downloads,
        // and none on the contacts, because friendRequests falls back to its default.
        window.container->set(test::railSourcesForTest, RailSources{.unreadChats = 4, .downloadsUnseen = true});
        window.shell()->rail()->setApplicationActive(false);
        // The fade is moved by hand to 160 milliseconds, so the picture does not depend on how
        // much real time has passed since the window became inactive.
        window.shell()->rail()->inactiveFade().animation().setCurrentTime(160);
        // A width of 700 is one that the window width test above finds to be narrow, so this
        // picture shows the shell in that layout.
        window.view->resize(700, 560);
        test::frames(2);
        // The suffix of the look is part of the name, which keeps the pictures of one look from
        // overwriting those of another.
        test::saveSnapshot(*window.view, QStringLiteral("shell_narrow_inactive_%1").arg(QLatin1String(look.suffix)));
    }
}

}  // namespace
}  // namespace ostrel
