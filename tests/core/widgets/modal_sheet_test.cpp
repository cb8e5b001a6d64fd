// The desktop modal sheet through the app's own navigation functions: sub-pages that borrow the
// title bar, Escape through them, sizes against the window, adaptive height, and snacks that
// stay inside the sheet they were raised in.
#include "app/core/providers/shell_service_providers.h"
#include "app/core/router/modal_navigation.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/snack_host.h"
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/nested_navigator.h"
#include "tests/core/widgets/overlay_window.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::OverlayWindow;

// Builds a label with no parent, so the caller has to hand it straight to a push function or a
// layout. The same pointer then serves as the context that finds the page's sheet.
QLabel* samplePage(const QString& text) {
    auto* page = new QLabel(text);
    page->setAlignment(Qt::AlignCenter);
    page->setWordWrap(true);
    return page;
}

// Looks up the top route afresh on each call and gives null when none is open. With a sub-page
// open the top is still the sheet's route, because sub-pages live inside the sheet.
QWidget* sheetSurface(OverlayWindow& w) { return w.top() ? w.top()->content() : nullptr; }

// Goes through the provider in the window's own container, as app code would. The result is null
// for a page in an adaptive sheet, so a test that uses the scope has to check it first.
DesktopModalScope* scopeOf(OverlayWindow& w, QWidget* context) {
    return (*w.container.read(desktopModalScopeLookupProvider))->of(context);
}

TEST(DesktopModalSheetTest, escape_leaves_a_sub_page_first_then_the_sheet_and_the_chrome_comes_back) {
    OverlayWindow w;
    QLabel* info = samplePage(QStringLiteral("Group info"));
    // The returned task completes when the sheet closes and carries the value it closed with. It
    // is kept here so that the end of the test can tell which Escape ended the sheet.
    auto opening = pushAsModal(w.container, w.page, info, QStringLiteral("Group info"));
    DesktopModalScope* scope = scopeOf(w, info);
    ASSERT_TRUE(scope);
    // Kept in a variable because the sub-page must only put this button away: the same object has
    // to be back in the title bar after the first Escape.
    auto* search = new ModalChromeActionButton(QIcon(), QStringLiteral("Search"), {});
    scope->setHeaderActions({search});
    auto* sheet = DesktopModalSheet::of(info);
    QWidget* close = sheet->closeControl();
    EXPECT_EQ(QApplication::focusWidget(), close) << "the close dot takes the focus, so Escape works at once";
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));

    QLabel* members = samplePage(QStringLiteral("Members"));
    // The context is the sheet's page, not the window's. That is what puts the sub-page into this
    // sheet instead of opening a second one, and it is why both pages later resolve to one scope.
    auto subPage = pushModalSubPage(w.container, PageContext{info, info}, members, QStringLiteral("Members"));
    EXPECT_EQ(scope->title(), QStringLiteral("Members"));
    EXPECT_TRUE(scope->headerActions().isEmpty());
    EXPECT_FALSE(search->isVisible());
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Back"));
    EXPECT_EQ(scopeOf(w, members), scope) << "a sub-page finds the same sheet";

    // The key goes to whatever has the focus, so this also needs the focus to have stayed inside
    // the sheet when the sub-page arrived.
    OverlayWindow::press(Qt::Key_Escape);
    // An invalid value means that the page was left without a result. The move uses the task up,
    // so it can be read once.
    EXPECT_FALSE(runTask(std::move(subPage)).isValid());
    EXPECT_EQ(scope->title(), QStringLiteral("Group info"));
    EXPECT_EQ(scope->headerActions(), QList<QObject*>{search});
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(close->accessibleName(), QStringLiteral("Close"));
    // The first Escape may end the sub-page only. If it also began to close the sheet, the second
    // one below would prove nothing.
    EXPECT_FALSE(w.top()->isClosing());

    OverlayWindow::press(Qt::Key_Escape);
    EXPECT_FALSE(runTask(std::move(opening)).isValid());
    // Nothing is left to pop: the sheet's route has gone from the stack as well as its task being
    // complete.
    EXPECT_FALSE(w.stack().canPop());
}

TEST(DesktopModalSheetTest, escape_still_reaches_the_sheet_after_a_click_on_a_bare_part_of_its_page) {
    OverlayWindow w;
    QLabel* info = samplePage(QStringLiteral("Chat background"));
    auto opening = pushAsModal(w.container, w.page, info, QStringLiteral("Chat background"));
    QLabel* members = samplePage(QStringLiteral("Members"));
    auto subPage = pushModalSubPage(w.container, PageContext{info, info}, members, QStringLiteral("Members"));

    // A click where nothing takes the focus gives it to the nearest ancestor that does.
    QTest::mouseClick(members, Qt::LeftButton, {}, members->rect().center());
    OverlayWindow::press(Qt::Key_Escape);
    // Lets the events that follow the key run before the task is looked at.
    test::frames(2);
    // Asserted before the task is run, so an Escape that got lost stops the test here with a clear
    // message.
    ASSERT_TRUE(subPage.isReady()) << "Escape went back from the sub-page";
    EXPECT_FALSE(runTask(std::move(subPage)).isValid());

    // The sub-page that held the focus has gone, so the same check is repeated from the page
    // beneath it. This time there is no sub-page left and Escape has to end the sheet itself.
    QTest::mouseClick(info, Qt::LeftButton, {}, info->rect().center());
    OverlayWindow::press(Qt::Key_Escape);
    test::frames(2);
    ASSERT_TRUE(opening.isReady()) << "Escape closed the sheet";
    EXPECT_FALSE(runTask(std::move(opening)).isValid());
}

TEST(DesktopModalSheetTest, pages_close_with_a_value_through_pop_modal_result) {
    OverlayWindow w;
    QLabel* first = samplePage(QStringLiteral("Create group"));
    auto opening = pushAsModal(w.container, w.page, first, QStringLiteral("Create group"));
    QLabel* second = samplePage(QStringLiteral("Pick members"));
    auto subPage = pushModalSubPage(w.container, PageContext{first, first}, second, QStringLiteral("Members"));

    // The page given as context decides what closes. Passing the second page completes the
    // sub-page's task alone, and passing the first one afterwards completes the sheet's, so the
    // two values cannot be mixed up.
    popModalResult(w.container, second, QStringLiteral("picked"));
    EXPECT_EQ(runTask(std::move(subPage)).toString(), QStringLiteral("picked"));
    popModalResult(w.container, first, QStringLiteral("created"));
    EXPECT_EQ(runTask(std::move(opening)).toString(), QStringLiteral("created"));
}

TEST(PageNavigatorTest, pages_outside_a_sheet_cover_the_window_and_pop_with_their_value) {
    OverlayWindow w;
    const std::shared_ptr<PageNavigator> navigator = *w.container.read(pageNavigatorProvider);
    QLabel* full = samplePage(QStringLiteral("Viewer"));
    auto opening = pushFullScreen(w.container, w.page, full);
    EXPECT_EQ(full->geometry(), w.window->rect());
    EXPECT_TRUE(navigator->nearestCanPop(full));
    QLabel* nearest = samplePage(QStringLiteral("Details"));
    // Starts from the full-screen page. With no sheet around it, the new page becomes a route of
    // its own on the window's stack, where a sheet would have taken it in as a sub-page.
    auto pushing = navigator->pushOnNearest(full, nearest);
    EXPECT_EQ(w.top()->content(), nearest) << "outside a sheet the nearest navigator is the window's";
    OverlayWindow::press(Qt::Key_Escape);
    EXPECT_FALSE(w.top()->isClosing()) << "Escape does not pop a page";

    // Popped from the top down, each through its own page. A number here and a string below show
    // that the value arrives with its type intact.
    popModalResult(w.container, nearest, 7);
    EXPECT_EQ(runTask(std::move(pushing)).toInt(), 7);
    popModalResult(w.container, full, QStringLiteral("seen"));
    EXPECT_EQ(runTask(std::move(opening)).toString(), QStringLiteral("seen"));
    // Both pushed pages are gone, and the window's own first page does not count as something to
    // pop.
    EXPECT_FALSE(navigator->nearestCanPop(w.page));
}

TEST(DesktopModalSheetTest, a_barrier_click_closes_the_whole_sheet_with_nothing) {
    OverlayWindow w;
    QLabel* first = samplePage(QStringLiteral("Files"));
    auto opening = pushAsModal(w.container, w.page, first, QStringLiteral("Files"));
    auto subPage = pushModalSubPage(w.container, PageContext{first, first}, samplePage(QStringLiteral("Search")),
                                    QStringLiteral("Search"));
    // The default window is 800 wide and a standard sheet 560, which leaves (800 - 560) / 2 = 120
    // px of barrier on each side. The point (5, 5) is therefore outside the sheet.
    QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(runTask(std::move(opening)).isValid());
    // The sub-page's task has to end too, although only the sheet was dismissed. Otherwise code
    // waiting for the sub-page would never go on.
    EXPECT_FALSE(runTask(std::move(subPage)).isValid());
}

TEST(DesktopModalSheetTest, the_sheet_takes_its_size_or_the_window) {
    struct Case {
        const char* name;
        QSize window;
        DesktopModalSize size;
        QSize sheet;
    };
    // Each side is limited by the window on its own. In the last case 560 by 600 does not fit into
    // 500 by 400, so the sheet fills the window exactly.
    const Case cases[] = {
        {"standard in a large window", {1000, 800}, DesktopModalSize::standard, {560, 600}},
        {"compact", {1000, 800}, DesktopModalSize::compact, {440, 540}},
        {"square", {1000, 800}, DesktopModalSize::square, {520, 560}},
        {"a window narrower than 560", {500, 400}, DesktopModalSize::standard, {500, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayWindow w(c.window);
        auto opening = pushAsModal(w.container, w.page, samplePage(QStringLiteral("Page")), QStringLiteral("Title"),
                                   c.size);
        QWidget* surface = sheetSurface(w);
        EXPECT_EQ(surface->size(), c.sheet);
        // All sizes in the table are even, so both centres round alike: a 560 px sheet in 1000 px
        // covers 220 to 779, whose centre is 499, the same as for 0 to 999.
        EXPECT_EQ(surface->geometry().center(), w.window->rect().center());
        // Each case has its own window, so its sheet is closed and its task finished before that
        // window is destroyed at the end of the round.
        w.top()->close();
        runTask(std::move(opening));
    }
}

TEST(DesktopModalSheetTest, an_adaptive_sheet_is_as_tall_as_its_page_and_places_no_scope) {
    OverlayWindow w;
    QLabel* page = samplePage(QStringLiteral("Short"));
    // A fixed height makes the expected sum exact: 120 for the page, 28 for the bar and 1 for the
    // divider give 149.
    page->setFixedHeight(120);
    auto opening = pushAsModal(w.container, w.page, page, QStringLiteral("Short"), DesktopModalSize::standard, true);
    EXPECT_EQ(sheetSurface(w)->height(), 120 + 29) << "the page under the 28-high title bar and its divider";
    // A page that may also be shown in an adaptive sheet has to cope with null here before it sets
    // a title or header actions.
    EXPECT_EQ(scopeOf(w, page), nullptr);
    EXPECT_EQ(DesktopModalSheet::controllerOf(page), nullptr);
    OverlayWindow::press(Qt::Key_Escape);
    EXPECT_FALSE(runTask(std::move(opening)).isValid());
}

TEST(AppSnackTest, a_second_snack_replaces_the_first_and_each_keeps_its_own_time) {
    OverlayWindow w;
    const std::shared_ptr<AppSnackService> snacks = *w.container.read(appSnackServiceProvider);
    snacks->showAppSnack(w.page, QStringLiteral("Copied"), AppSnackType::success);
    // Fetched once and used for all the messages below: a new snack changes the text of the
    // window's host and does not create another host.
    SnackHost* host = SnackHost::forContext(w.page);
    EXPECT_EQ(host->message(), QStringLiteral("Copied"));
    EXPECT_EQ(host->geometry().bottom(), w.window->rect().bottom());
    EXPECT_EQ(host->width(), w.window->width());

    w.scheduler->advance(std::chrono::milliseconds(1000));
    snacks->showAppSnack(w.page, QStringLiteral("Send failed"), AppSnackType::error);
    EXPECT_EQ(host->message(), QStringLiteral("Send failed"));
    EXPECT_EQ(host->type(), AppSnackType::error);
    // The second snack starts at 1000 and has 2200 ms of its own. It must still be there at 3199
    // and be gone at 3200, one step later.
    w.scheduler->advance(std::chrono::milliseconds(2199));
    EXPECT_EQ(host->message(), QStringLiteral("Send failed")) << "the first snack's time does not end the second";
    w.scheduler->advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(host->message().isEmpty());

    // A duration passed in replaces the default one: at 4999 ms this snack is long past the 2200
    // ms seen above and still shows.
    snacks->showAppSnack(w.page, QStringLiteral("Saved"), AppSnackType::info, std::chrono::milliseconds(5000));
    w.scheduler->advance(std::chrono::milliseconds(4999));
    EXPECT_EQ(host->message(), QStringLiteral("Saved"));
}

TEST(AppSnackTest, a_snack_raised_inside_a_sheet_shows_inside_it) {
    OverlayWindow w;
    QLabel* first = samplePage(QStringLiteral("Announcements"));
    auto opening = pushAsModal(w.container, w.page, first, QStringLiteral("Announcements"));
    QLabel* sub = samplePage(QStringLiteral("Edit"));
    auto subPage = pushModalSubPage(w.container, PageContext{first, first}, sub, QStringLiteral("Edit"));
    const std::shared_ptr<AppSnackService> snacks = *w.container.read(appSnackServiceProvider);

    snacks->showAppSnack(sub, QStringLiteral("Saved"), AppSnackType::success);
    // The lookup from the sub-page stops at the sheet's surface, so the sheet and the window have
    // separate hosts and a message in one leaves the other empty.
    SnackHost* inSheet = SnackHost::forContext(sub);
    EXPECT_EQ(inSheet->parentWidget(), sheetSurface(w));
    EXPECT_EQ(inSheet->message(), QStringLiteral("Saved"));
    EXPECT_EQ(inSheet->width(), sheetSurface(w)->width());
    EXPECT_TRUE(SnackHost::forContext(w.page)->message().isEmpty()) << "the window shows nothing";
    test::saveSnapshot(*w.window, QStringLiteral("snack_in_sheet"));

    // A null context has no window to show the message in. The call has to return quietly, and the
    // test checks this by carrying on.
    snacks->showAppSnack(nullptr, QStringLiteral("Nowhere"), AppSnackType::info);
    w.top()->close();
    runTask(std::move(opening));
    runTask(std::move(subPage));
}

TEST(DesktopModalSheetGalleryTest, gallery_a_sheet_with_a_sub_page_and_the_snacks_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        const QString suffix = QString::fromLatin1(look.suffix);
        const AppLocalizations& texts = activeAppLocalizations();
        {
            // The block ends this window before the snack windows below are made, so only one
            // window is open at a time.
            OverlayWindow w(QSize(900, 700));
            QLabel* first = samplePage(texts.chatCreateGroup());
            auto opening = pushAsModal(w.container, w.page, first, texts.chatCreateGroup());
            DesktopModalScope* scope = scopeOf(w, first);
            scope->setHeaderActions({new ModalChromeActionButton(test::kitSampleIcon(), texts.commonMore(), {})});
            test::frames(2);
            test::saveSnapshot(*w.window, QStringLiteral("modal_sheet_") + suffix);
            auto* second = new QWidget;
            auto* column = new QVBoxLayout(second);
            column->setContentsMargins(0, 0, 0, 0);
            column->addWidget(samplePage(texts.errorGeneric()), 1);
            // The page above has stretch 1 and takes all the spare height, which keeps the footer
            // at its own height on the bottom edge.
            column->addWidget(new DesktopModalFooter({new QLabel(texts.commonMore())}, new QLabel(texts.commonSave())));
            auto subPage = pushModalSubPage(w.container, PageContext{first, first}, second, texts.contactsAddFriend());
            test::frames(2);
            test::saveSnapshot(*w.window, QStringLiteral("modal_sheet_sub_page_") + suffix);
            w.top()->close();
            runTask(std::move(opening));
            runTask(std::move(subPage));
        }
        const std::pair<AppSnackType, QString> kinds[] = {{AppSnackType::success, QStringLiteral("success")},
                                                           {AppSnackType::error, QStringLiteral("error")},
                                                           {AppSnackType::info, QStringLiteral("info")},
                                                           {AppSnackType::warning, QStringLiteral("warning")}};
        for (const auto& [type, name] : kinds) {
            // A new window for each kind, so no picture shows what is left of the snack before it.
            OverlayWindow w(QSize(640, 240));
            (*w.container.read(appSnackServiceProvider))->showAppSnack(w.page, texts.errorGeneric(), type);
            test::saveSnapshot(*w.window, QStringLiteral("snack_%1_%2").arg(name, suffix));
        }
    }
}

}  // namespace
}  // namespace ostrel
