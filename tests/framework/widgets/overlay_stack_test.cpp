// The window's route stack: results of pushes, dismissal by Escape and by the barrier, focus taken
// and given back, the nested navigator of sheets, and where popovers open.
#include "app/framework/async/run_task.h"
#include "app/framework/widgets/motion.h"
#include "app/framework/widgets/nested_navigator.h"
#include "app/framework/widgets/overlay_stack.h"
#include "app/framework/widgets/popover_placement.h"
#include "tests/support/ui_helpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

/// A shown, active 800 x 600 window with a text field that has the focus, and motion off so
/// routes leave at once.
struct StackWindow {
    QWidget window;
    // Owned by the window as its child. It is the widget that must get the focus back once the
    // last route has closed.
    QLineEdit* field = new QLineEdit(&window);
    // The window is shown and activated before the field asks for the focus, since a widget in an
    // inactive window does not become the application's focus widget.
    StackWindow() {
        motion::setReducedMotion(true);
        window.resize(800, 600);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus();
        test::frames(1);
    }
    // The flag is shared by the process, so it is cleared here even if an assertion ends the test
    // early.
    ~StackWindow() { motion::setReducedMotion(false); }
    // The stack is found through a widget in the window; the tests do not create one themselves.
    OverlayStack& stack() { return *OverlayStack::of(field); }
};

/// A route whose 200 x 100 card holds a text field that takes the focus.
OverlayRoute* cardRoute(OverlayRouteOptions options = {}) {
    // The tests do not delete the route: push() hands it to the stack, and it goes with the window
    // at the latest.
    auto* route = new OverlayRoute(options);
    auto* card = new QWidget;
    card->setMinimumSize(200, 100);
    card->resize(200, 100);
    auto* inner = new QLineEdit(card);
    route->setContent(card);
    route->setInitialFocus(inner);
    return route;
}

TEST(OverlayStackTest, a_push_completes_with_the_close_value_and_gives_the_focus_back) {
    StackWindow w;
    OverlayRoute* route = cardRoute();
    // The push runs as far as its first suspension inside this call, so the route is already open
    // on the next line, while the task itself stays pending until the route closes.
    auto pushing = w.stack().push(route);
    EXPECT_TRUE(w.stack().isVisible());
    EXPECT_EQ(OverlayRoute::of(QApplication::focusWidget()), route);
    // The window's own field also accepts Tab focus, so this would move out of the route if the
    // stack did not hold it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(OverlayRoute::of(QApplication::focusWidget()), route) << "Tab stays inside the route";

    route->close(42);
    EXPECT_EQ(runTask(std::move(pushing)).toInt(), 42);
    EXPECT_EQ(QApplication::focusWidget(), w.field);
    // The stack hides a little after the push completes, so a few frames pass before its
    // visibility is checked.
    test::frames(2);
    EXPECT_FALSE(w.stack().isVisible()) << "an empty stack lets the window have every click";
}

TEST(OverlayStackTest, escape_and_barrier_dismiss_only_where_the_route_allows) {
    struct Case {
        const char* name;
        bool barrierDismissible;
        bool escapeDismisses;
        bool guardAllows;
        bool closedByEscape;
        bool closedByBarrier;
    };
    const Case cases[] = {
        {"dismissible", true, true, true, true, true},
        {"barrier only", true, false, true, false, true},
        {"escape only", false, true, true, true, false},
        {"guard vetoes both", true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StackWindow w;
        // A fresh route for each way of dismissing, because the first attempt may already have
        // closed the one before.
        for (const bool byEscape : {true, false}) {
            OverlayRoute* route = cardRoute({.barrierDismissible = c.barrierDismissible, .escapeDismisses = c.escapeDismisses});
            // The flag is copied into the guard, so the guard does not refer back to the loop's
            // case.
            route->setDismissGuard([allows = c.guardAllows] { return allows; });
            auto pushing = w.stack().push(route);
            if (byEscape) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else {
                // A point near the corner lies outside the 200 x 100 card, so the barrier takes
                // the click.
                QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
            }
            const bool expected = byEscape ? c.closedByEscape : c.closedByBarrier;
            EXPECT_EQ(route->isClosing(), expected) << (byEscape ? "escape" : "barrier");
            // An explicit close does not ask the guard: it ends the route that just vetoed both
            // dismissals, and its value arrives. Without it the push would stay pending and
            // runTask could not return it.
            if (!expected) route->close(QStringLiteral("explicit"));
            const QVariant result = runTask(std::move(pushing));
            EXPECT_EQ(result.isValid(), !expected) << "a dismissal carries no value";
        }
    }
}

TEST(OverlayStackTest, clicks_on_the_card_are_absorbed_and_closing_a_lower_route_keeps_the_top_one) {
    StackWindow w;
    OverlayRoute* lower = cardRoute();
    OverlayRoute* upper = cardRoute();
    auto lowerPush = w.stack().push(lower);
    auto upperPush = w.stack().push(upper);
    // The centre of the card, beyond the inner field or not, must not count as a click on the
    // barrier behind it.
    QTest::mouseClick(upper, Qt::LeftButton, {}, upper->content()->geometry().center());
    EXPECT_FALSE(upper->isClosing());

    // Each push is tied to its own route, so the lower one completes while the upper one stays
    // open and pending.
    lower->close(1);
    EXPECT_EQ(runTask(std::move(lowerPush)).toInt(), 1);
    EXPECT_EQ(w.stack().top(), upper);
    EXPECT_EQ(OverlayRoute::of(QApplication::focusWidget()), upper) << "the focus stays in the route on top";
    EXPECT_TRUE(w.stack().maybePop());
    // maybePop() counts as a dismissal, so the push ends with an invalid QVariant rather than a
    // value.
    EXPECT_FALSE(runTask(std::move(upperPush)).isValid());
    EXPECT_FALSE(w.stack().canPop());
}

TEST(OverlayStackTest, the_focus_goes_back_into_the_route_below_when_its_widget_was_hidden_meanwhile) {
    StackWindow w;
    OverlayRoute* sheet = cardRoute();
    auto sheetPush = w.stack().push(sheet);
    QWidget* row = QApplication::focusWidget();
    ASSERT_EQ(OverlayRoute::of(row), sheet);
    OverlayRoute* dialog = cardRoute();
    auto dialogPush = w.stack().push(dialog);
    // This is the widget the sheet would give the focus back to, and a hidden widget cannot take
    // it, so another place inside the sheet has to be found.
    row->hide();  // the sheet's page rebuilt its rows while the dialog was up

    dialog->close(1);
    runTask(std::move(dialogPush));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(OverlayRoute::of(QApplication::focusWidget()), sheet) << "the keys still reach the sheet";
    // Key events go to the focus widget, so Escape reaches the sheet's handling just when the
    // focus is back inside it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isClosing()) << "Escape closes it";
    EXPECT_FALSE(runTask(std::move(sheetPush)).isValid());
}

TEST(OverlayStackTest, the_route_on_top_takes_the_focus_back_when_its_focused_widget_is_deleted) {
    StackWindow w;
    OverlayRoute* sheet = cardRoute();
    auto sheetPush = w.stack().push(sheet);
    QWidget* field = QApplication::focusWidget();
    ASSERT_EQ(OverlayRoute::of(field), sheet);
    // No route opens or closes here, so the stack has to notice the loss of focus itself. The
    // pointer dangles from now on, which is why the checks ask for the focus widget anew.
    delete field;  // the page rebuilt the control that had the focus
    test::frames(2);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(OverlayRoute::of(QApplication::focusWidget()), sheet);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isClosing()) << "Escape closes it";
    EXPECT_FALSE(runTask(std::move(sheetPush)).isValid());
}

TEST(OverlayStackTest, a_click_while_the_last_route_fades_out_reaches_the_window_below) {
    StackWindow w;
    // StackWindow has just switched motion off; without it back on the route would leave at once
    // and there would be no fade to click through.
    motion::setReducedMotion(false);
    auto* button = new QPushButton(QStringLiteral("below"), &w.window);
    button->setGeometry(10, 10, 100, 30);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
    // A fade of a minute is sure to be still running when the second click arrives, however slow
    // the machine.
    OverlayRoute* route = cardRoute({.barrierDismissible = false, .duration = std::chrono::milliseconds(60'000)});
    auto pushing = w.stack().push(route);
    test::frames(1);
    // Sent to the native window rather than to a widget, so Qt finds the target by position and
    // the click lands on whatever is on top there.
    QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicks, 0) << "an open route's barrier takes the click";

    route->close(1);
    // The push completes when the route closes, not when its fade ends, so the caller goes on
    // while the route is still visible.
    EXPECT_EQ(runTask(std::move(pushing)).toInt(), 1);
    ASSERT_TRUE(w.stack().isVisible()) << "the route is still fading out";
    QTest::mouseClick(w.window.windowHandle(), Qt::LeftButton, {}, button->geometry().center());
    EXPECT_EQ(clicks, 1);
}

TEST(OverlayStackTest, a_route_destroyed_with_its_window_completes_its_push) {
    auto window = std::make_unique<QWidget>();
    // The task is held outside the window, so it outlives the route and must be completed by the
    // route's destruction, with no value.
    auto pushing = OverlayStack::of(window.get())->push(cardRoute());
    window.reset();
    EXPECT_FALSE(runTask(std::move(pushing)).isValid());
}

TEST(NestedNavigatorTest, pushes_complete_with_the_pop_value_and_the_first_page_stays) {
    motion::setReducedMotion(true);
    auto* first = new QWidget;
    NestedNavigator navigator(first);
    navigator.resize(300, 200);
    navigator.show();
    QList<bool> canPop;
    QObject::connect(&navigator, &NestedNavigator::canPopChanged, [&](bool value) { canPop.append(value); });

    auto* second = new QWidget;
    auto pushing = navigator.push(second);
    EXPECT_EQ(navigator.currentPage(), second);
    // The page is sized to the whole navigator as soon as it is pushed.
    EXPECT_EQ(second->geometry(), QRect(0, 0, 300, 200));
    navigator.pop(QStringLiteral("done"));
    EXPECT_EQ(runTask(std::move(pushing)).toString(), QStringLiteral("done"));
    // The first page is the last one left, so this pop changes nothing and sends no signal: the
    // list below holds one true from the push and one false from the first pop.
    navigator.pop(QStringLiteral("ignored"));
    EXPECT_EQ(navigator.currentPage(), first);
    EXPECT_EQ(canPop, (QList<bool>{true, false}));
    motion::setReducedMotion(false);
}

TEST(NestedNavigatorTest, a_pop_while_the_push_still_slides_in_leaves_the_page_below_shown) {
    // Escape pressed right after a sub-page opened: the push's end must not hide the page the pop shows.
    auto* first = new QWidget;
    NestedNavigator navigator(first);
    navigator.resize(300, 200);
    navigator.show();
    auto* second = new QWidget;
    // Motion is on here, so the push is still sliding when pop() arrives and two transitions
    // compete for the visibility of the first page.
    auto pushing = navigator.push(second);
    ASSERT_NE(navigator.transition(), nullptr) << "the push slides in";
    navigator.pop();
    runTask(std::move(pushing));
    EXPECT_EQ(navigator.currentPage(), first);
    EXPECT_TRUE(first->isVisible());
}

TEST(PopoverPlacementTest, opens_from_the_anchor_and_stays_inside_the_area) {
    const QRectF area(0, 0, 800, 600);
    const QSizeF size(200, 100);
    struct Case {
        const char* name;
        QRectF anchor;
        PopoverSide side;
        QPointF topLeft;
    };
    // The area is 800 x 600 with a margin of 8, so a 200 x 100 popover may reach x 792 and y 592.
    // From x 700 it would end at 900, so it moves back to 792 - 200 = 592; from y 560 it moves up
    // to 592 - 100 = 492. The roomier side of x 700 is the left, giving 700 - 200 = 500. For the
    // button the right edges meet: 740 + 36 - 200 = 576.
    const Case cases[] = {
        {"to the right of a point", QRectF(100, 100, 0, 0), PopoverSide::right, {100, 100}},
        {"pushed back from the right edge", QRectF(700, 100, 0, 0), PopoverSide::right, {592, 100}},
        {"pushed up from the bottom edge", QRectF(100, 560, 0, 0), PopoverSide::right, {100, 492}},
        {"roomier side of a point on the right", QRectF(700, 100, 0, 0), PopoverSide::roomier, {500, 100}},
        {"roomier side of a point on the left", QRectF(100, 100, 0, 0), PopoverSide::roomier, {100, 100}},
        {"under a button on the right, right edges aligned", QRectF(740, 40, 36, 0), PopoverSide::roomier, {576, 40}},
        {"kept off the top-left margin", QRectF(-20, -20, 0, 0), PopoverSide::right, {8, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placePopover(c.anchor, size, area, c.side).topLeft(), c.topLeft);
    }
}

}  // namespace
}  // namespace ostrel
