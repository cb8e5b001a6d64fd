/*
 * Checks how widgets answer the pointer, the keyboard and assistive tools: tolerant taps,
 * long-press holds, hover, row highlights and ink colours. Input is sent straight to the widgets
 * with chosen positions and time stamps, so results do not depend on the real cursor. Time is
 * driven by hand in two separate ways: the fake scheduler fires the long-press delay, while the
 * animations are set to a given moment, so a test that needs both has to move both. Looks are
 * checked by grabbing a widget and comparing pixels with the theme's palette, and the last test
 * saves pictures of the states side by side.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/desktop_row_ink.h"
#include "app/core/widgets/hoverable.h"
#include "app/core/widgets/ink_surface.h"
#include "app/core/widgets/tap_tolerant_region.h"
#include "app/framework/time/scheduler.h"
#include "app/framework/widgets/motion.h"
#include "tests/support/ui_helpers.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

/// Sends a mouse event to `target` at `local` with the given time stamp, as the window would.
void sendMouse(QWidget* target, QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons,
               quint64 timestampMs) {
    // The global position is derived from the target's own, so code that measures drift in either
    // system sees the same distance.
    QMouseEvent event(type, local, target->mapToGlobal(local), button, buttons, Qt::NoModifier);
    // The time stamp is the only clock a tap region gets, as it is built without a scheduler. A
    // press at 1000 and a release at 1500 count as 500 ms held, though no real time passes.
    event.setTimestamp(timestampMs);
    // Delivery is synchronous: the handlers have run when this returns, so callers can check the
    // result on the next line and the event can live on the stack.
    QApplication::sendEvent(target, &event);
}

// Sends the enter or leave event directly, even if the widget already is in that state. The tests
// use this to show that a repeated enter changes nothing.
void hover(QWidget* widget, bool on) {
    if (on) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Lays a translucent colour over an opaque one, channel by channel. Black at alpha 0.1 over white
// gives 0 * 0.1 + 1 * 0.9 = 0.9 for each channel. The result is opaque, like a pixel read from a
// grabbed image.
QColor over(const QColor& background, const QColor& top) {
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + background.redF() * (1 - a), top.greenF() * a + background.greenF() * (1 - a),
                            top.blueF() * a + background.blueF() * (1 - a));
}

// Every channel has to be within the tolerance, limit included: with 3, a red of 100 matches 103
// but not 104. Alpha is not compared, so translucent colours have to go through over() first.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

class PointerWidgetsTest : public ::testing::Test {
protected:
    // The app's light theme, whose page colour differs from the hover fill (the toolkit's default
    // window colour is within a shade of it).
    void SetUp() override { ThemeContext::instance().setTheme(AppTheme::light()); }
    // The theme and the motion setting are shared by the whole process. Resetting them here also
    // covers a test that an ASSERT ends early, so the next one never starts dark or without
    // motion.
    void TearDown() override {
        ThemeContext::instance().setTheme(AppTheme::light());
        motion::setReducedMotion(false);
    }
    // New for each test, so no timer carries over. As a member it also outlives the widgets that a
    // test body keeps on its stack and that were handed this scheduler.
    FakeScheduler scheduler;
};

TEST_F(PointerWidgetsTest, tap_tolerance) {
    enum class Child { label, button };
    struct Case {
        const char* name;
        qreal drift;
        quint64 heldMs;
        Qt::MouseButton button;
        bool secondPointer;
        Child child;
        bool taps;
    };
    // Pairs of cases sit on both sides of each limit: 17 px taps and 19 px does not, 499 ms taps
    // and 500 ms does not, so the time limit itself is already too long. The other values stay
    // well within bounds, so each row can fail for one reason only.
    const Case cases[] = {
        {"17 px drift within 300 ms", 17, 300, Qt::LeftButton, false, Child::label, true},
        {"19 px drift", 19, 300, Qt::LeftButton, false, Child::label, false},
        {"held 499 ms", 0, 499, Qt::LeftButton, false, Child::label, true},
        {"held 500 ms", 0, 500, Qt::LeftButton, false, Child::label, false},
        {"right button", 0, 100, Qt::RightButton, false, Child::label, false},
        {"a second pointer while the first is down", 0, 100, Qt::LeftButton, true, Child::label, false},
        {"a child that takes the press itself", 5, 100, Qt::LeftButton, false, Child::button, true},
    };
    for (const Case& c : cases) {
        int taps = 0;
        // The cast gives both branches a common type; a button pointer and a label pointer do not
        // convert to each other.
        QWidget* child = c.child == Child::button ? static_cast<QWidget*>(new QPushButton(QStringLiteral("Open")))
                                                  : new QLabel(QStringLiteral("tile"));
        TapTolerantRegion region(child, [&taps] { ++taps; });
        region.resize(200, 100);
        const QPointF down(50, 50);
        // Sent to the child, not the region. A push button accepts the press, so it would not
        // travel on to its parent by itself, and the region has to notice it all the same.
        sendMouse(child, QEvent::MouseButtonPress, down, c.button, c.button, 1000);
        // The right button goes down 10 ms later while the left is still held. The left release
        // then comes in time and without drift, so the second press alone has to cancel the tap.
        if (c.secondPointer)
            sendMouse(child, QEvent::MouseButtonPress, down, Qt::RightButton, Qt::LeftButton | Qt::RightButton, 1010);
        // No move event comes before this, so the drift has to be measured from the position of
        // the release.
        sendMouse(child, QEvent::MouseButtonRelease, down + QPointF(c.drift, 0), c.button, Qt::NoButton, 1000 + c.heldMs);
        EXPECT_EQ(taps, c.taps ? 1 : 0) << c.name;
    }
}

TEST_F(PointerWidgetsTest, a_second_finger_cancels_the_tap) {
    // Touch input goes through a registered device and a real window, which is why this region is
    // shown and waited for, unlike the one in the mouse test.
    QPointingDevice* touchscreen = QTest::createTouchDevice();
    int taps = 0;
    auto* tile = new QLabel(QStringLiteral("tile"));
    TapTolerantRegion region(tile, [&taps] { ++taps; });
    region.resize(200, 100);
    region.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&region));

    // The temporary sequence sends its points when it is destroyed at the end of the statement, so
    // each line is one touch event.
    QTest::touchEvent(&region, touchscreen).press(0, QPoint(50, 50));
    QTest::touchEvent(&region, touchscreen).release(0, QPoint(52, 50));
    EXPECT_EQ(taps, 1) << "one finger taps";

    QTest::touchEvent(&region, touchscreen).press(0, QPoint(50, 50));
    // The first finger is listed as stationary so that it stays part of the event while the second
    // one comes down. Without it the two would not be seen as down together.
    QTest::touchEvent(&region, touchscreen).stationary(0).press(1, QPoint(120, 50));
    QTest::touchEvent(&region, touchscreen).release(0, QPoint(50, 50)).release(1, QPoint(120, 50));
    // The count stays at 1 from the first tap: neither of the two releases may add one, although
    // no finger moved.
    EXPECT_EQ(taps, 1) << "two fingers do not";
}

TEST_F(PointerWidgetsTest, the_hold_shows_nothing_for_its_first_part_then_shrinks_and_springs_back) {
    auto* child = new QLabel(QStringLiteral("bubble"));
    LongPressHold hold(scheduler, child);
    hold.resize(200, 60);
    sendMouse(child, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, 1000);
    ASSERT_TRUE(hold.progress().isAnimating());
    // Moves the animation without waiting. The press runs over 500 ms, so 200 is 40 %, the point
    // up to which the scale stays at 1.
    hold.progress().animation().setCurrentTime(200);
    EXPECT_DOUBLE_EQ(hold.scale(), 1.0) << "40 % in";
    hold.progress().animation().setCurrentTime(350);
    // At 350 ms the progress is 0.7. The shrink uses the part after 0.4, so (0.7 - 0.4) / 0.6 =
    // 0.5 of the full 0.02, which gives 0.99.
    EXPECT_NEAR(hold.scale(), 0.99, 1e-9);
    EXPECT_NEAR(motion::scaleOf(&hold), 0.99, 1e-9) << "drawn at that scale";

    // The long press fires at 500 ms: spring back from the full shrink.
    // The spring-back runs on Qt's animation clock, which a loaded machine may already have moved
    // on: look at its start explicitly.
    scheduler.advance(500ms);
    hold.progress().animation().setCurrentTime(0);
    EXPECT_NEAR(hold.scale(), 0.98, 1e-9);
    hold.progress().animation().setCurrentTime(75);
    // The way back takes 150 ms, so at 75 the progress is 0.5 and the same formula gives 1 - 0.02
    // / 6, about 0.9967. The bubble reaches full size before the animation ends, once the progress
    // falls below 0.4.
    EXPECT_NEAR(hold.scale(), 1.0 - 0.02 * (0.5 - 0.4) / 0.6, 1e-9);
    hold.progress().animation().setCurrentTime(150);
    EXPECT_DOUBLE_EQ(hold.scale(), 1.0);
    // At scale 1 the effect is taken off the widget again, so a bubble at rest is painted
    // directly.
    EXPECT_EQ(hold.graphicsEffect(), nullptr);

    // A drift of more than 18 px gives up the hold.
    sendMouse(child, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, 3000);
    hold.progress().animation().setCurrentTime(400);
    // From x = 20 to 39 is 19 px, just past the limit. As in a real move, no button is named as
    // the cause, but the left one is reported as held.
    sendMouse(child, QEvent::MouseMove, QPointF(39, 20), Qt::NoButton, Qt::LeftButton, 3100);
    // The target is checked instead of the current value, because the way back has only begun and
    // would still be running.
    EXPECT_EQ(hold.progress().target().toReal(), 0.0);
    // Giving up has to cancel the long-press timer too, or it would still fire after the pointer
    // has moved away.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(PointerWidgetsTest, the_hold_never_scales_under_reduced_motion_or_when_disabled) {
    struct Case { const char* name; bool reducedMotion; bool enabled; };
    // Only one reason applies in each case: the first hold is enabled, and the second runs with
    // motion on. Either has to be enough to stop the animation.
    for (const Case& c : {Case{"reduced motion", true, true}, Case{"disabled", false, false}}) {
        motion::setReducedMotion(c.reducedMotion);
        auto* child = new QLabel(QStringLiteral("bubble"));
        LongPressHold hold(scheduler, child, c.enabled);
        sendMouse(child, QEvent::MouseButtonPress, QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, 1000);
        EXPECT_FALSE(hold.progress().isAnimating()) << c.name;
        // Goes past the 500 ms delay, so the long press firing must not start a spring-back
        // either.
        scheduler.advance(600ms);
        EXPECT_DOUBLE_EQ(hold.scale(), 1.0) << c.name;
        EXPECT_EQ(hold.graphicsEffect(), nullptr) << c.name;
    }
}

TEST_F(PointerWidgetsTest, hoverable_builds_only_when_hover_flips_and_tiles_lift) {
    QList<bool> builds;
    // The builder first runs during construction, when there is no content yet and the cast yields
    // null, so it makes the label. Later runs find that label and return it with a new text
    // instead of building another.
    Hoverable hoverable(Qt::PointingHandCursor, [&builds](Hoverable& self, bool hovered) -> QWidget* {
        builds << hovered;
        if (auto* label = qobject_cast<QLabel*>(self.content())) {
            label->setText(hovered ? QStringLiteral("on") : QStringLiteral("off"));
            return label;
        }
        return new QLabel(QStringLiteral("off"));
    });
    hover(&hoverable, true);
    hover(&hoverable, true);
    hover(&hoverable, false);
    // Three builds for four steps: construction, the first enter and the leave. The second enter
    // does not change the state and must not build.
    EXPECT_EQ(builds, (QList<bool>{false, true, false}));
    EXPECT_EQ(qobject_cast<QLabel*>(hoverable.content())->text(), QStringLiteral("off"));
    EXPECT_EQ(hoverable.cursor().shape(), Qt::PointingHandCursor);

    TileHoverLift tile(new QLabel(QStringLiteral("tile")));
    EXPECT_EQ(tile.cursor().shape(), Qt::PointingHandCursor);
    hover(&tile, true);
    // Halfway through 150 ms the lift is half of 0.06, which gives 1.03; a curve with easing would
    // in general miss this value.
    tile.lift().animation().setCurrentTime(75);
    EXPECT_NEAR(motion::scaleOf(&tile), 1.03, 1e-9) << "linear over 150 ms";
    tile.lift().animation().setCurrentTime(150);
    EXPECT_NEAR(motion::scaleOf(&tile), 1.06, 1e-9);
    hover(&tile, false);
    tile.lift().animation().setCurrentTime(150);
    EXPECT_EQ(tile.graphicsEffect(), nullptr);
}

/// The colours a row shows, sampled inside the highlight's inset and on its outline.
struct RowLook {
    QColor inside;
    QColor outline;
    QColor outsideInset;
};

// Reads three pixels on the middle line: x = 40 is inside the highlight, x = kInsetX on its left
// edge, and x = 2 in the margin that stays unpainted. The row has to be wider than 40 px and have
// no text at these points, which is why the test gives it an empty label.
RowLook lookOf(QWidget& row) {
    const QImage image = row.grab().toImage();
    const int middle = image.height() / 2;
    return {image.pixelColor(40, middle), image.pixelColor(DesktopRowHighlight::kInsetX, middle), image.pixelColor(2, middle)};
}

TEST_F(PointerWidgetsTest, desktop_rows_show_hover_only_when_tappable_and_always_selection_and_focus) {
    const AppPalette palette = ThemeContext::instance().palette();
    struct Case {
        const char* name;
        bool tappable;
        bool hovered;
        bool selected;
        bool focused;
        bool fill;
        bool outline;
    };
    // The last two columns are the expected look. The fill comes from a selection, or from hover
    // on a row with a callback; the outline comes from focus alone. Rows without callbacks show
    // that selection and focus do not depend on being tappable.
    const Case cases[] = {
        {"idle", true, false, false, false, false, false},
        {"hovered", true, true, false, false, true, false},
        {"hovered without callbacks", false, true, false, false, false, false},
        {"selected without callbacks", false, false, true, false, true, false},
        {"focused without callbacks", false, false, false, true, false, true},
    };
    for (const Case& c : cases) {
        InkCallbacks callbacks;
        if (c.tappable) callbacks.onTap = [] {};
        DesktopRowInk row(scheduler, callbacks, new QLabel);
        row.resize(240, 40);
        row.setSelected(c.selected);
        row.setFocused(c.focused);
        if (c.hovered) hover(&row, true);
        const RowLook look = lookOf(row);
        EXPECT_EQ(near(look.inside, palette.hoverFill), c.fill) << c.name;
        // The outline gets a tolerance of 40 instead of 3, so a pixel of the line that is blended
        // with the background still counts as the accent colour.
        EXPECT_EQ(near(look.outline, palette.accent, 40), c.outline) << c.name;
        EXPECT_FALSE(near(look.outsideInset, palette.hoverFill)) << c.name << ": the look keeps its 8 px inset";
        // The attribute is set only when a widget has a cursor of its own. Without it Qt uses the
        // parent's cursor, so a row that cannot be tapped does not look clickable.
        EXPECT_EQ(row.testAttribute(Qt::WA_SetCursor), c.tappable) << c.name << ": the cursor beneath decides";
        if (c.tappable) EXPECT_EQ(row.cursor().shape(), Qt::PointingHandCursor) << c.name;
    }
}

TEST_F(PointerWidgetsTest, desktop_row_gestures_and_keyboard) {
    QStringList seen;
    QPointF secondaryAt;
    // The callbacks hold references to the two variables above. These are declared before the row
    // and so are destroyed after it.
    InkCallbacks callbacks{.onTap = [&] { seen << QStringLiteral("tap"); },
                           .onLongPress = [&] { seen << QStringLiteral("long"); },
                           .onSecondaryTapUp = [&](const TapUpDetails& details) {
                               seen << QStringLiteral("secondary");
                               secondaryAt = details.localPosition;
                           }};
    DesktopRowInk row(scheduler, callbacks, new QLabel(QStringLiteral("Alice")));
    row.resize(240, 40);

    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(30, 20));
    QTest::mouseClick(&row, Qt::RightButton, {}, QPoint(60, 10));
    // The position arrives in the row's own coordinates, ready for placing a menu relative to the
    // row.
    EXPECT_EQ(secondaryAt, QPointF(60, 10));

    // Held for the long-press delay: a long press, and the release taps no more.
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_TRUE(row.pressed());
    // The timer runs on the fake scheduler, so the long press fires here, while the button is
    // still down.
    scheduler.advance(InkResponse::kLongPressDelay);
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(30, 20));

    // Dragged away past the slop: nothing.
    QTest::mousePress(&row, Qt::LeftButton, {}, QPoint(30, 20));
    // The pointer moves 30 px away before the release, which has to drop both the tap and the long
    // press.
    QTest::mouseMove(&row, QPoint(60, 20));
    QTest::mouseRelease(&row, Qt::LeftButton, {}, QPoint(60, 20));
    // Gives a timer left over from the drag the chance to fire. If the drag had not cancelled it,
    // a second "long" would appear in the list below.
    scheduler.advance(1s);

    QTest::keyClick(&row, Qt::Key_Return);
    QTest::keyClick(&row, Qt::Key_Space);
    // One entry for each gesture in order: the click, the right click, the hold, then Return and
    // Space. The drag adds none, and neither does the release after the hold.
    EXPECT_EQ(seen, (QStringList{"tap", "secondary", "long", "tap", "tap"}));
    // The row can be reached with Tab but does not take the focus on a click, so clicking in a
    // list leaves the focus where it was.
    EXPECT_EQ(row.focusPolicy(), Qt::TabFocus);

    row.setAccessibleName(QStringLiteral("Alice"));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Alice"));
    // Assistive tools press the row through this action. It has to run the same callback as a
    // click, which makes a sixth entry.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(seen.size(), 6);
    EXPECT_EQ(seen.last(), QStringLiteral("tap"));
}

TEST_F(PointerWidgetsTest, ink_surfaces_hover_in_the_colour_asked_and_not_at_all_without_callbacks) {
    const QColor background = QApplication::palette().color(QPalette::Window);
    struct Case { InkHover hover; QColor color; };
    const AppPalette palette = ThemeContext::instance().palette();
    // Each hover kind is paired with the palette colour it has to show, so two kinds that were
    // swapped would fail.
    for (const Case& c : {Case{InkHover::material, palette.overlayFaint}, Case{InkHover::ink, palette.inkHover},
                          Case{InkHover::neutral, palette.hoverFill}}) {
        InkSurface surface(scheduler, new QLabel, {.onTap = [] {}}, {.borderRadius = 8, .hover = c.hover});
        surface.resize(120, 40);
        ASSERT_NE(surface.response(), nullptr);
        // The hover goes to the inner response widget, which exists only when there are callbacks;
        // hence the assertion before it.
        hover(surface.response(), true);
        const QColor centre = surface.grab().toImage().pixelColor(60, 20);
        // The palette colour may be translucent, so it is first laid over the window colour, which
        // is what the grabbed pixel shows.
        EXPECT_TRUE(near(centre, over(background, c.color))) << int(c.hover) << " " << centre.name().toStdString();
    }

    for (const InkHover kind : {InkHover::material, InkHover::ink, InkHover::neutral}) {
        InkSurface inert(scheduler, new QLabel, {}, {.hover = kind});
        inert.resize(120, 40);
        // Without callbacks no response widget is made at all. The hover below therefore goes to
        // the surface itself, which must keep the plain background.
        EXPECT_EQ(inert.response(), nullptr);
        hover(&inert, true);
        EXPECT_TRUE(near(inert.grab().toImage().pixelColor(60, 20), background)) << int(kind);
        EXPECT_FALSE(inert.testAttribute(Qt::WA_SetCursor));
    }

    InkSurface row(scheduler, new QLabel, {.onTap = [] {}}, {.padding = QMargins(12, 4, 12, 4), .desktopRow = true});
    // The desktopRow option swaps the kind of response widget, so such a surface gets the row
    // behaviour tested above. The cast gives null for any other kind.
    EXPECT_NE(qobject_cast<DesktopRowInk*>(row.response()), nullptr);
}

TEST_F(PointerWidgetsTest, gallery_of_rows_and_surfaces) {
    struct Language { const char* code; QString title; QString subtitle; };
    const Language languages[] = {
        {"en", QStringLiteral("Alice Chen"), QStringLiteral("See you at the station at eight")},
        {"zh", QStringLiteral("陈爱丽"), QStringLiteral("八点在车站见")},
    };
    for (const bool dark : {false, true}) {
        // Set before the widgets of this round are made and before the palette is read for the
        // tiles, so that all parts of a picture use the same theme.
        ThemeContext::instance().setTheme(dark ? AppTheme::dark() : AppTheme::light());
        for (const Language& language : languages) {
            // Owns everything added below through its layouts, so each round starts with an empty
            // page.
            QWidget page;
            page.setAutoFillBackground(true);
            auto* column = new QVBoxLayout(&page);
            column->setContentsMargins(0, 8, 0, 8);
            column->setSpacing(0);
            struct RowState { bool hovered; bool selected; bool focused; };
            for (const RowState& state : {RowState{false, false, false}, RowState{true, false, false},
                                          RowState{false, true, false}, RowState{false, false, true}}) {
                auto* text = new QLabel(language.title + QStringLiteral("\n") + language.subtitle);
                auto* row = new DesktopRowInk(scheduler, {.onTap = [] {}}, text);
                text->setContentsMargins(20, 10, 20, 10);
                row->setSelected(state.selected);
                row->setFocused(state.focused);
                column->addWidget(row);
                if (state.hovered) hover(row, true);
            }
            auto* surfaces = new QHBoxLayout;
            surfaces->setContentsMargins(8, 8, 8, 8);
            for (const InkHover kind : {InkHover::material, InkHover::ink, InkHover::neutral}) {
                auto* surface = new InkSurface(scheduler, new QLabel(language.title), {.onTap = [] {}},
                                               {.borderRadius = 8, .padding = QMargins(12, 8, 12, 8), .hover = kind});
                surfaces->addWidget(surface);
                hover(surface->response(), true);
            }
            column->addLayout(surfaces);

            // Tiles: the middle one lifted by the pointer, the last one at the end of a hold.
            auto* tiles = new QHBoxLayout;
            tiles->setContentsMargins(16, 12, 16, 12);
            tiles->setSpacing(12);
            const AppPalette palette = ThemeContext::instance().palette();
            auto makeTile = [&] {
                auto* face = new QLabel(language.title);
                face->setAlignment(Qt::AlignCenter);
                face->setFixedSize(96, 56);
                face->setStyleSheet(QStringLiteral("background:%1;border:1px solid %2;border-radius:12px;")
                                        .arg(palette.surface.name(), palette.border.name()));
                return face;
            };
            tiles->addWidget(new TileHoverLift(makeTile()));
            auto* lifted = new TileHoverLift(makeTile());
            tiles->addWidget(lifted);
            auto* held = new LongPressHold(scheduler, makeTile());
            tiles->addWidget(held);
            tiles->addStretch();
            column->addLayout(tiles);
            hover(lifted, true);
            lifted->lift().animation().setCurrentTime(150);
            sendMouse(held, QEvent::MouseButtonPress, QPointF(10, 10), Qt::LeftButton, Qt::LeftButton, 1000);
            // Puts the hold at its end, where the tile is drawn at 0.98. The scheduler is not
            // advanced, so the long press does not fire and the tile is not sent back before the
            // picture is taken.
            held->progress().animation().setCurrentTime(500);
            // The height is taken only now, when all rows and tiles are in the layout, so that
            // nothing is cut off.
            page.resize(360, page.sizeHint().height());
            const QString name = QStringLiteral("pointer_rows_%1_%2").arg(dark ? "dark" : "light", language.code);
            EXPECT_FALSE(test::saveSnapshot(page, name).isEmpty());
        }
    }
}

}  // namespace
}  // namespace ostrel
