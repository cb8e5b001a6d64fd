// The bottom action sheet and the feed help overlay: a tap closes the sheet before its action
// runs, the sheet stops at three quarters of the window, and the help panel fits a short window.
#include "app/core/widgets/app_action_sheet.h"
#include "app/core/widgets/feed_help_overlay.h"
#include "app/core/widgets/overlay_support.h"
#include "app/framework/async/run_task.h"
#include "tests/core/widgets/overlay_window.h"

#include <QScrollArea>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::OverlayWindow;

// Looks only inside the topmost overlay and finds rows by object name. Callers index the result,
// so it relies on child order following action order.
QList<QWidget*> sheetRows(OverlayWindow& w) {
    QList<QWidget*> rows;
    for (QWidget* child : w.top()->findChildren<QWidget*>(QStringLiteral("actionSheetRow"))) rows.append(child);
    return rows;
}

TEST(ActionSheetTest, a_tap_closes_the_sheet_then_runs_the_action) {
    OverlayWindow w;
    bool closedFirst = false;
    int removed = 0;
    // The sheet is already up when this call returns, which is why its rows can be found before
    // the task is run. The action captures locals by reference, so the task must finish within the
    // test.
    auto showing = showAppActionSheet(
        w.page,
        {{.label = QStringLiteral("Save image")},
         {.label = QStringLiteral("Remove"), .destructive = true, .onTap = [&] {
              // Evaluated inside the action itself: an overlay stack with nothing left to pop
              // means that the sheet had already gone.
              closedFirst = !w.stack().canPop();
              ++removed;
          }}},
        QStringLiteral("Photo"));
    const QList<QWidget*> rows = sheetRows(w);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(w.top()->content()->geometry().bottom(), w.window->rect().bottom()) << "the sheet stands on the bottom edge";
    QTest::mouseClick(rows[1], Qt::LeftButton);
    runTask(std::move(showing));
    // Further frames give a second, unwanted run of the action time to show up in the count.
    test::frames(2);
    EXPECT_EQ(removed, 1);
    EXPECT_TRUE(closedFirst);
}

TEST(ActionSheetTest, a_long_list_stops_at_three_quarters_of_the_window_and_scrolls) {
    OverlayWindow w(QSize(600, 400));
    QList<AppSheetAction> actions;
    for (int i = 0; i < 20; ++i) actions.append({.label = QStringLiteral("Option %1").arg(i)});
    auto showing = showAppActionSheet(w.page, actions);
    // Three quarters of the 400 px window is 300.
    EXPECT_EQ(w.top()->content()->height(), 300);
    // The task ends when the sheet closes, so it has to be dismissed before runTask() waits for
    // it.
    OverlayWindow::press(Qt::Key_Escape);
    runTask(std::move(showing));
}

TEST(FeedHelpOverlayTest, the_panel_sits_top_right_and_scrolls_inside_a_short_window) {
    OverlayWindow w(QSize(900, 600));
    // Long enough, once wrapped, to need more height than the window can give the card.
    auto* text = new QLabel(QString(QStringLiteral("A moment is shared with your friends. ")).repeated(80));
    text->setWordWrap(true);
    auto showing = showFeedHelpOverlay(w.page, text);
    QWidget* panel = w.top()->content();
    const int margin = kFloatingCardShadowMargin;
    // The panel's geometry includes room for its shadow on every side; the expected numbers
    // describe the visible card without it.
    const QRect card = panel->geometry().adjusted(margin, margin, -margin, -margin);
    EXPECT_EQ(card.width(), 340);
    EXPECT_EQ(card.top(), 72);
    // QRect::right() is left + width - 1, so a 24 px gap in a 900 px window puts it at 875.
    EXPECT_EQ(card.right(), 900 - 24 - 1);
    // 72 px above and 24 px below leave 504 of the 600.
    EXPECT_EQ(card.height(), 600 - 72 - 24);
    // A scroll range above zero proves that the text overflows and can be scrolled.
    EXPECT_GT(panel->findChild<QScrollArea*>()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(w.top()->options().barrier.alpha(), 0) << "the page stays visible";
    test::saveSnapshot(*w.window, QStringLiteral("feed_help_overlay"));
    // The card spans x 536 to 875, so this click lands outside it and must close the overlay even
    // though the barrier is invisible.
    QTest::mouseClick(w.top(), Qt::LeftButton, {}, QPoint(20, 300));
    runTask(std::move(showing));
}

TEST(ActionSheetGalleryTest, gallery_the_sheet_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Set up before the texts are fetched and the window is built, so both use this look;
        // being declared first, it is also undone last, after the window is gone.
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        OverlayWindow w(QSize(640, 480));
        auto showing = showAppActionSheet(w.page,
                                          {{.label = texts.commonSave(), .icon = test::kitSampleIcon(), .selected = true},
                                           {.label = texts.contactsAddFriend(), .icon = test::kitSampleIcon()},
                                           {.label = texts.commonDelete(), .icon = test::kitSampleIcon(), .destructive = true}},
                                          texts.commonMore());
        test::frames(2);
        test::saveSnapshot(*w.window, QStringLiteral("action_sheet_") + QString::fromLatin1(look.suffix));
        // Ends this round's sheet before its window is destroyed.
        OverlayWindow::press(Qt::Key_Escape);
        runTask(std::move(showing));
    }
}

}  // namespace
}  // namespace ostrel
