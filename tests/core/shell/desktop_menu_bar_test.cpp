// The menu bar in a shown window: every shortcut reaches its command through real key presses,
// text fields keep their own editing keys, Ctrl+F focuses the chat search only on the chat tab,
// Quit goes through the exit request, and the menus as a person sees them.
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/services/platform/folder_services.h"
#include "app/core/shell/desktop_menu_bar.h"
#include "app/core/shell/desktop_selection.h"
#include "app/core/shell/desktop_settings_window.h"
#include "app/core/shell/desktop_shortcut_actions.h"
#include "app/core/shell/exit_request.h"
#include "app/core/widgets/refresh_flash.h"
#include "app/features/contacts/logic/contacts_services.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/state/providers.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/fakes/fake_platform_services.h"
#include "tests/support/fakes/fake_shell_services.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class MenuRecordingSettingsWindow final : public DesktopSettingsWindow {
public:
    void showDesktopSettingsWindow(QWidget*, std::optional<SettingsDoor> door, std::optional<SettingsSection>) override {
        // Anything but the agents door is recorded as "general", including a call that names no
        // door at all.
        opened << (door == SettingsDoor::agents ? QStringLiteral("agents") : QStringLiteral("general"));
    }
    QStringList opened;
};

class MenuCountingFriends final : public FriendsNotifier {
public:
    std::optional<QList<Friendship>> friends() const override { return std::nullopt; }
    std::optional<QList<Friendship>> visibleFriends() const override { return std::nullopt; }
    QCoro::Task<void> load() override {
        // Counts the request and finishes at once; the co_return is what makes this a coroutine
        // that can return a task.
        ++loads;
        co_return;
    }
    int loads = 0;
};

// The order of the members matters. The fakes come before the container that is given them, and
// the container before the exit filter. The window comes later still, so it and the menu bar
// inside it are destroyed while the container and filter they use are alive. Several callbacks
// capture this, so the object must stay where it was built and not be copied or moved.
struct MenuWindow {
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<fakes::FakeAppRouter> router = std::make_shared<fakes::FakeAppRouter>();
    std::shared_ptr<fakes::FakeWindowService> windowService = std::make_shared<fakes::FakeWindowService>();
    std::shared_ptr<fakes::FakeAppSnackService> snacks = std::make_shared<fakes::FakeAppSnackService>();
    std::shared_ptr<MenuRecordingSettingsWindow> settings = std::make_shared<MenuRecordingSettingsWindow>();
    std::shared_ptr<MenuCountingFriends> friends = std::make_shared<MenuCountingFriends>();
    QStringList openedFolders;
    int friendReloads = 0;
    ProviderContainer container{{
        friendsReloaderProvider.overrideWithValue(FriendsReloader([this] { ++friendReloads; })),
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        appRouterProvider.overrideWithValue(std::shared_ptr<AppRouter>(router)),
        windowServiceProvider.overrideWithValue(std::shared_ptr<WindowService>(windowService)),
        appSnackServiceProvider.overrideWithValue(std::shared_ptr<AppSnackService>(snacks)),
        desktopSettingsWindowProvider.overrideWithValue(std::shared_ptr<DesktopSettingsWindow>(settings)),
        refreshFriendsProvider.overrideWithValue(std::shared_ptr<FriendsNotifier>(friends)),
        folderOpenerProvider.overrideWithValue(FolderOpener([this](const QString& path) {
            // Records the folder and reports a failure by returning its reason, so that one key
            // press shows both the opening and the message that follows a failed one.
            openedFolders << path;
            return QStringLiteral("no application opened it");
        })),
    }};
    int quits = 0;
    // The final step only counts here. A real quit would end the test program.
    ExitRequestFilter exits{container, [this] { ++quits; }};
    std::unique_ptr<QWidget> window = test::makeKitCanvas();
    DesktopMenuBar* menuBar = nullptr;
    QWidget* plain = nullptr;
    QLineEdit* field = nullptr;
    QLineEdit* chatSearch = nullptr;

    MenuWindow() {
        auto* layout = new QVBoxLayout(window.get());
        // Quit is handed in as a callback, so the menu bar asks the exit filter and has no way out
        // of its own. The bar is a child of the window, which deletes it.
        menuBar = new DesktopMenuBar(container, [this] { exits.requestExit(); }, window.get());
        layout->setMenuBar(menuBar);
        plain = new QWidget(window.get());
        plain->setFocusPolicy(Qt::StrongFocus);
        plain->setMinimumHeight(40);
        field = new QLineEdit(QStringLiteral("typed text"), window.get());
        chatSearch = new QLineEdit(window.get());
        layout->addWidget(plain);
        layout->addWidget(field);
        layout->addWidget(chatSearch);
        window->resize(640, 400);
        // The chat search is found through this provider, which holds a QPointer. That turns null
        // by itself when the field is deleted, so no one has to unregister it.
        container.set(chatSearchFocusProvider, QPointer<QWidget>(chatSearch));
    }

    // Shortcuts work only in the active window, so this reports whether activation succeeded and
    // callers assert on it. Focus then goes to a widget with no editing keys, so that Ctrl+C and
    // the like reach the menu bar.
    bool show() {
        if (!test::showActive(*window)) return false;
        plain->setFocus();
        test::frames(1);
        return true;
    }
    static void press(int key, Qt::KeyboardModifiers modifiers) {
        // Keys go to whichever widget has the focus, as real ones would. There must be one, so
        // show() comes first.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), modifiers);
        test::frames(1);
    }
};

TEST(DesktopMenuBar, every_shortcut_reaches_its_command) {
    MenuWindow menus;
    ASSERT_TRUE(menus.show());
    int flashes = 0;
    // The subscription is kept in a variable for the whole test, because letting it go would end
    // the counting.
    const ProviderSubscription flashCount =
        menus.container.listen(refreshFlashProvider, [&flashes](const auto&) { ++flashes; });

    /// Everything the commands reach, as one list.
    const auto effects = [&menus, &flashes] {
        QStringList all;
        for (const QString& location : menus.router->locations) all << QStringLiteral("go:") + location;
        for (const QString& call : menus.windowService->calls) all << QStringLiteral("window:") + call;
        for (const QString& door : menus.settings->opened) all << QStringLiteral("settings:") + door;
        for (const QString& folder : menus.openedFolders) all << QStringLiteral("folder:") + folder;
        for (const auto& snack : menus.snacks->snacks) all << QStringLiteral("snack:") + snack.message;
        for (int i = 0; i < flashes; ++i) all << QStringLiteral("flash");
        return all;
    };
    const QString downloads = defaultDownloadDir();
    // The expected text contains the very reason the fake opener returns, so the check also shows
    // that the reason is passed on to the user.
    const QString failed = activeAppLocalizations().menuOpenDownloadsFolderFailed(QStringLiteral("no application opened it"));
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QStringList added;
    };
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    // The cases run in this order on one window and build on each other. Ctrl+5 leaves the router
    // on the local agents tab, and Ctrl+R at the end relies on that; on another tab a refresh
    // could do more than flash.
    const Case cases[] = {
        {Qt::Key_1, ctrl, {"go:/chat"}},
        {Qt::Key_2, ctrl, {"go:/contacts"}},
        {Qt::Key_3, ctrl, {"go:/moments"}},
        {Qt::Key_4, ctrl, {"go:/downloads"}},
        {Qt::Key_5, ctrl, {"go:/local-agents"}},
        {Qt::Key_Comma, ctrl, {"settings:general"}},
        {Qt::Key_Comma, ctrlShift, {"settings:agents"}},
        {Qt::Key_J, ctrlShift, {"folder:" + downloads, "snack:" + failed}},
        {Qt::Key_Z, ctrl, {"window:editAction:undo"}},
        {Qt::Key_Z, ctrlShift, {"window:editAction:redo"}},
        {Qt::Key_X, ctrl, {"window:editAction:cut"}},
        {Qt::Key_C, ctrl, {"window:editAction:copy"}},
        {Qt::Key_V, ctrl, {"window:editAction:paste"}},
        {Qt::Key_A, ctrl, {"window:editAction:selectAll"}},
        {Qt::Key_W, ctrl, {"window:closeKeyWindow"}},
        // The local agents tab has no refresh of its own: the command only flashes.
        {Qt::Key_R, ctrl, {"flash"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key | int(c.modifiers)).toString().toStdString());
        const QStringList before = effects();
        MenuWindow::press(c.key, c.modifiers);
        QStringList added = effects();
        // The list is grouped by kind, so new entries can turn up in the middle and cutting off
        // the old length would not find them. Each earlier entry removes one equal entry instead:
        // with "go:/chat" before and "go:/chat", "go:/contacts" after, just "go:/contacts" is
        // left. Removing a single match keeps an effect that happens a second time visible.
        for (const QString& earlier : before) added.removeOne(earlier);
        added.sort();
        QStringList expected = c.added;
        expected.sort();
        EXPECT_EQ(added, expected);
    }
    // The five tab shortcuts above included contacts, so a reload on switching would show up in
    // these counts.
    EXPECT_EQ(menus.friends->loads, 0) << "a tab switch by shortcut does not reload the tab";
    EXPECT_EQ(menus.friendReloads, 0) << "unlike a click on the rail";

    MenuWindow::press(Qt::Key_M, ctrl);
    EXPECT_TRUE(menus.window->isMinimized());
    menus.window->showNormal();
    // Minimising takes the focus away, so the window has to be active and focused again before the
    // next key can arrive.
    ASSERT_TRUE(menus.show());
    MenuWindow::press(Qt::Key_F11, Qt::NoModifier);
    EXPECT_TRUE(menus.window->isFullScreen());
    MenuWindow::press(Qt::Key_F11, Qt::NoModifier);
    EXPECT_FALSE(menus.window->isFullScreen());
    // Zoom has no key in the table above, so its menu item is triggered directly.
    menus.menuBar->item(DesktopMenuBar::Item::zoom)->trigger();
    test::frames(1);
    EXPECT_EQ(menus.windowService->calls.back(), "zoom");
}

TEST(DesktopMenuBar, a_text_field_keeps_its_own_editing_keys) {
    MenuWindow menus;
    ASSERT_TRUE(menus.show());
    menus.field->setFocus();
    test::frames(1);
    // The field handles Ctrl+A itself and selects its text. The empty list of calls below shows
    // that neither this nor Ctrl+Z also ran the menu's editing command, which would act twice on
    // one key press.
    MenuWindow::press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(menus.field->selectedText(), "typed text");
    MenuWindow::press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(menus.windowService->calls.isEmpty()) << menus.windowService->calls.join(',').toStdString();
    // Commands that are not editing still work from inside a field.
    MenuWindow::press(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(menus.router->locations, QStringList{"/contacts"});
}

TEST(DesktopMenuBar, ctrl_f_focuses_the_chat_search_on_the_chat_tab_only) {
    MenuWindow menus;
    ASSERT_TRUE(menus.show());
    // Sets the fake's location directly, without a shortcut, so that the tab is the one thing that
    // differs between the two halves.
    menus.router->locations = {QStringLiteral("/contacts")};
    MenuWindow::press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(menus.chatSearch->hasFocus());

    menus.router->locations = {QStringLiteral("/chat")};
    MenuWindow::press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(menus.chatSearch->hasFocus());

    // A field that went away leaves nothing to focus.
    menus.plain->setFocus();
    // The same state as after the field was deleted: the QPointer is null. The command must cope
    // with that, and the focus stays where it was.
    menus.container.set(chatSearchFocusProvider, QPointer<QWidget>());
    MenuWindow::press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(menus.plain->hasFocus());
}

TEST(DesktopMenuBar, quit_asks_the_exit_request_and_never_exits_by_itself) {
    MenuWindow menus;
    ASSERT_TRUE(menus.show());
    MenuWindow::press(Qt::Key_Q, Qt::ControlModifier);
    // The request is noted at once, but the exit itself takes further steps, so the quit count is
    // looked at only at the end.
    EXPECT_TRUE(menus.exits.exiting());
    drainEvents();
    // Events are drained first so that the exit work gets under way, then the fake clock moves on
    // by the bound of a step so that nothing has to wait in real time. The second drain runs what
    // that released. The count must be exactly one, even though both events and time could lead to
    // the end.
    menus.scheduler->advance(kExitStepBound);
    drainEvents();
    EXPECT_EQ(menus.quits, 1);
}

TEST(DesktopMenuBar, the_menus_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Set before the window is built and, being declared first, undone after the window is
        // gone, so the menus live entirely within one look.
        test::ScopedKitLook scoped(look);
        MenuWindow menus;
        ASSERT_TRUE(menus.show());
        const QList<QMenu*> all = menus.menuBar->menus();
        // An assertion and not an expectation, because the menus are reached by index below.
        ASSERT_EQ(all.size(), 5);
        if (look.language == QLocale::Chinese) EXPECT_EQ(all[3]->title(), QStringLiteral("显示"));
        test::saveSnapshot(*menus.window, QStringLiteral("menu_bar_%1").arg(QLatin1String(look.suffix)));
        for (int i = 0; i < all.size(); ++i) {
            // popup() returns at once, unlike exec(), which would block until someone closed the
            // menu. The two frames give it time to be drawn before the snapshot.
            all[i]->popup(menus.window->mapToGlobal(QPoint(0, menus.menuBar->height())));
            test::frames(2);
            test::saveSnapshot(*all[i], QStringLiteral("menu_bar_menu%1_%2").arg(i).arg(QLatin1String(look.suffix)));
            all[i]->hide();
        }
    }
}

TEST(DesktopMenuBar, the_texts_follow_a_change_of_language) {
    QTemporaryDir dir;
    auto scheduler = std::make_shared<FakeScheduler>();
    ProviderContainer container{{
        schedulerProvider.overrideWithValue(std::shared_ptr<Scheduler>(scheduler)),
        preferencesStoreProvider.overrideWithValue(
            std::make_shared<Preferences>(dir.filePath(QStringLiteral("prefs.json")), *scheduler)),
    }};
    LocaleNotifier& language = container.read(localeProvider);
    // Set explicitly, so the first checks do not depend on the language of the machine the test
    // runs on.
    language.setLocale(LocalePref::en);
    // The quit callback is left empty, as nothing here triggers Quit.
    DesktopMenuBar menuBar(container, {});
    EXPECT_EQ(menuBar.menus()[3]->title(), "View");
    EXPECT_EQ(menuBar.item(DesktopMenuBar::Item::refresh)->text(), "Refresh");

    language.setLocale(LocalePref::zh);
    // The same menu bar is checked again after one frame: its texts have to change in place,
    // without being built anew.
    test::frames(1);
    EXPECT_EQ(menuBar.menus()[3]->title(), QStringLiteral("显示"));
    EXPECT_EQ(menuBar.item(DesktopMenuBar::Item::refresh)->text(), QStringLiteral("刷新"));
    language.setLocale(LocalePref::en);
    // The active locale outlives this container, so it is set back to English for the tests that
    // run afterwards in the same process.
    setActiveLocale(QLocale(QLocale::English));
}

}  // namespace
}  // namespace ostrel
