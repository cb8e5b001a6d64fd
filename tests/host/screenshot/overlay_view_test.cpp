// The overlay's selection, handles, strokes, toolbar and results on a frozen picture of the
// screen: geometry at the edges of each rule, one report per overlay, and exports at the capture's
// pixel density.
#include "app/framework/time/scheduler.h"
#include "host/screenshot/screenshot_overlay_view.h"
#include "host/screenshot/screenshot_overlay_window.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel::host {
namespace {

/// A picture of the primary screen in one colour, at `scale` pixels per point.
std::shared_ptr<ScreenshotSession> makeSession(qreal scale = 1, QList<QRectF> windows = {}) {
    // The alternate picture and the main window's index are left at their defaults, so a plain
    // session offers nothing to switch to; the ghost test fills both in itself.
    auto session = std::make_shared<ScreenshotSession>();
    // Bounds are in points and the picture below is in pixels. At scale 2 a 1600 × 900 screen gets
    // a picture of 3200 × 1800.
    session->bounds = QRectF(QGuiApplication::primaryScreen()->geometry());
    session->scale = scale;
    session->image = QImage((session->bounds.size() * scale).toSize(), QImage::Format_RGB32);
    // The drawing and export tests compare against this grey: untouched picture must read exactly
    // 200, and veiled picture a fixed share of it.
    session->image.fill(QColor(200, 200, 200));
    session->windowRects = std::move(windows);
    return session;
}

// Drives the view directly through its pointer and key methods, with no window and no real clock.
// Positions are therefore view points, and time passes only when a test advances the scheduler.
struct ViewFixture {
    explicit ViewFixture(std::shared_ptr<ScreenshotSession> s = makeSession()) : session(std::move(s)), view(session, scheduler) {
        // Both callbacks hold the fixture's address, so a fixture has to stay where it was built.
        // The list keeps every report in order, which lets tests check that there was exactly one.
        view.onAction = [this](SnapOutcome outcome) { outcomes.append(outcome); };
        view.pointerLocation = [this] { return pointer; };
    }
    QSizeF size() const { return session->bounds.size(); }

    /// Drags out a selection and lets go: preview mode.
    void select(const QRectF& r) {
        // The hover move comes before the press, as it would with a real pointer. QRectF's bottom
        // right is the true corner, so (100, 100, 200, 100) is dragged from (100, 100) to (300,
        // 200).
        view.pointerMoved(r.topLeft());
        view.mousePress(r.topLeft());
        view.pointerMoved(r.bottomRight());
        view.mouseRelease(r.bottomRight());
    }
    // Gives the first item with that action, or null if the toolbar has none. With several
    // directive chips this is the leftmost one, since they all share one action.
    const ToolbarItem* item(const QString& action) const {
        for (const ToolbarItem& i : view.toolbar())
            if (i.action == action) return &i;
        return nullptr;
    }
    void click(const QString& action) {
        const ToolbarItem* target = item(action);
        // A failed assertion here leaves only this helper; the calling test runs on and reports
        // its own failures after it.
        ASSERT_NE(target, nullptr) << action.toStdString();
        view.mousePress(target->rect.center());
        view.mouseRelease(target->rect.center());
    }
    // Passes through the midpoint, so a stroke sees two moves before the release, even when both
    // ends are the same point.
    void drawStroke(const QPointF& from, const QPointF& to) {
        view.mousePress(from);
        view.pointerMoved((from + to) / 2);
        view.pointerMoved(to);
        view.mouseRelease(to);
    }
    QStringList actions() const {
        QStringList out;
        for (const ToolbarItem& i : view.toolbar()) out.append(i.action);
        return out;
    }

    // The scheduler and the session are declared before the view because the view's constructor
    // takes both, and members are built in the order of declaration.
    FakeScheduler scheduler;
    std::shared_ptr<ScreenshotSession> session;
    ScreenshotOverlayView view;
    QList<SnapOutcome> outcomes;
    QPointF pointer;
};

// Spans x 100 to 300 and y 100 to 200. The handle, resize and stroke cases below are worked out
// from these edges.
const QRectF kSelection(100, 100, 200, 100);

TEST(OverlayGeometry, HandlesAndPressesNearTheSelection) {
    struct Case {
        QPointF at;
        Handle handle;
    };
    // Nine points from an edge still grabs and ten does not, on either side of the edge: x = 109
    // is inside the selection and gives the west handle, while x = 110 gives none.
    const std::vector<Case> cases = {
        {{91, 91}, Handle::nw},   {{90, 90}, Handle::none}, {{309, 91}, Handle::ne}, {{91, 209}, Handle::sw},
        {{309, 209}, Handle::se}, {{200, 95}, Handle::n},   {{200, 205}, Handle::s}, {{95, 150}, Handle::w},
        {{305, 150}, Handle::e},  {{109, 150}, Handle::w},  {{110, 150}, Handle::none}, {{200, 150}, Handle::none},
    };
    ViewFixture f;
    f.select(kSelection);
    ASSERT_EQ(f.view.mode(), Mode::preview);
    for (const Case& c : cases) EXPECT_EQ(f.view.handleAt(c.at), c.handle) << c.at.x() << "," << c.at.y();

    // 10 points from the corner is a press that may start a new selection; 9 points grabs it.
    f.view.mousePress({90, 90});
    EXPECT_EQ(f.view.mode(), Mode::preview);
    f.view.mouseRelease({90, 90});
    // A press and release with no move between them must leave the old selection untouched.
    EXPECT_EQ(f.view.normalizedSelection(), kSelection);
    f.view.mousePress({91, 91});
    EXPECT_EQ(f.view.mode(), Mode::resizing);
    f.view.pointerMoved({91, 91});
    f.view.mouseRelease({91, 91});
    EXPECT_EQ(f.view.mode(), Mode::preview);
    // The grabbed corner jumps to the pointer rather than keeping its 9-point offset, so even a
    // grab without movement resizes: 300 - 91 = 209 wide and 200 - 91 = 109 high.
    EXPECT_EQ(f.view.normalizedSelection(), QRectF(91, 91, 209, 109));
}

TEST(OverlayGeometry, PressInPreviewMovesFourPointsFreelyAndFiveStartAnew) {
    ViewFixture f;
    f.select(kSelection);
    f.click(QStringLiteral("tool_pen"));
    f.drawStroke({150, 150}, {180, 170});
    // A second click on the same tool puts it away. The view is back in preview with the stroke
    // kept, which is the state the press below needs.
    f.click(QStringLiteral("tool_pen"));
    ASSERT_EQ(f.view.strokes().size(), 1);

    f.view.mousePress({150, 150});
    // Four points on both axes is about 5.7 points along the diagonal, yet nothing starts: the
    // threshold applies to each axis, not to the distance.
    f.view.pointerMoved({154, 146});
    EXPECT_EQ(f.view.mode(), Mode::preview);
    EXPECT_EQ(f.view.strokes().size(), 1);
    // Five points on one axis is enough. The new selection discards the strokes, and the toolbar
    // is gone while the drag lasts.
    f.view.pointerMoved({155, 150});
    EXPECT_EQ(f.view.mode(), Mode::dragging);
    EXPECT_TRUE(f.view.strokes().isEmpty());
    EXPECT_TRUE(f.view.toolbar().isEmpty());
    // No move to this point came before, so the release itself must set the final corner. The
    // other corner is the original press at (150, 150), not the place where the threshold was
    // crossed.
    f.view.mouseRelease({400, 300});
    EXPECT_EQ(f.view.normalizedSelection(), QRectF(150, 150, 250, 150));
}

TEST(OverlayGeometry, TinyDragTakesTheHoveredRectangle) {
    struct Case {
        QPointF from, to;
        QRectF selection;
    };
    // Covers x 50 to 350 and y 60 to 260, so presses at (100, 100) and (120, 120) fall on it and
    // the one at (400, 400) misses it.
    const QRectF window(50, 60, 300, 200);
    ViewFixture probe;
    const QRectF whole(QPointF(0, 0), probe.size());
    // One short side is enough to make a drag tiny: the first case is 20 points tall but only 7
    // wide, so it counts as a click on the window.
    const std::vector<Case> cases = {
        {{100, 100}, {107, 120}, window},                   // 7 points wide: the window under the pointer
        {{100, 100}, {108, 108}, QRectF(100, 100, 8, 8)},   // 8 × 8 is a selection of its own
        {{400, 400}, {400, 400}, whole},                    // a click on no window: everything
        {{120, 120}, {60, 70}, QRectF(60, 70, 60, 50)},     // dragged up and left
        {{100, 100}, {-50, -50}, QRectF(0, 0, 100, 100)},   // clipped to the view
    };
    for (const Case& c : cases) {
        // Each case needs a fresh view, because a finished selection leaves the view in preview,
        // where a press follows other rules.
        ViewFixture f(makeSession(1, {window}));
        f.view.pointerMoved(c.from);
        f.view.mousePress(c.from);
        f.view.pointerMoved(c.to);
        f.view.mouseRelease(c.to);
        EXPECT_EQ(f.view.mode(), Mode::preview);
        EXPECT_EQ(f.view.normalizedSelection(), c.selection) << c.to.x() << "," << c.to.y();
    }
}

TEST(OverlayGeometry, ResizingPastTheOppositeEdgeFlipsTheSelection) {
    struct Case {
        QPointF grab, to;
        QRectF selection;
    };
    // Only the grabbed edges move. In the first case the right edge goes from 300 to 50 while the
    // left stays at 100, leaving x 50 to 100. In the second the top goes to 260 while the bottom
    // stays at 200.
    const std::vector<Case> cases = {
        {{300, 150}, {50, 150}, QRectF(50, 100, 50, 100)},    // right handle past the left edge
        {{200, 100}, {200, 260}, QRectF(100, 200, 200, 60)},  // top handle past the bottom
        {{300, 200}, {350, 240}, QRectF(100, 100, 250, 140)}, // corner outwards
        {{100, 150}, {-40, 150}, QRectF(0, 100, 300, 100)},   // clipped at the view's edge
    };
    for (const Case& c : cases) {
        ViewFixture f;
        f.select(kSelection);
        f.view.mousePress(c.grab);
        ASSERT_EQ(f.view.mode(), Mode::resizing);
        f.view.pointerMoved(c.to);
        EXPECT_FALSE(f.view.toolbar().isEmpty());  // the toolbar follows while resizing
        f.view.mouseRelease(c.to);
        EXPECT_EQ(f.view.mode(), Mode::preview);
        // Compares the stored selection, not the normalised one: after the release a flipped
        // rectangle must already have positive sides, since QRectF(100, 100, -50, 100) would not
        // compare equal.
        EXPECT_EQ(f.view.selection(), c.selection);
    }
}

TEST(OverlayToolbar, SitsBelowAboveOrInsideTheSelection) {
    ViewFixture probe;
    // Taken from a probe because the screen's size depends on the machine; the bottom and
    // full-screen cases are built from it.
    const qreal w = probe.size().width(), h = probe.size().height();
    struct Case {
        QRectF selection;
        qreal barY;
        bool above;
    };
    // For the first case the selection ends at y = 200, so the bar starts at 208. For the second
    // the bar needs 8 points of gap and its own 48, hence 56 above the selection's top.
    const std::vector<Case> cases = {
        {QRectF(100, 100, 600, 100), 208, false},              // below: 8 points under it
        {QRectF(100, h - 100, 600, 100), h - 100 - 56, true},  // at the bottom: above it
        {QRectF(0, 0, w, h), h - 8 - 48, false},               // the whole screen: inside, 8 above the bottom
    };
    for (const Case& c : cases) {
        ViewFixture f;
        f.select(c.selection);
        ASSERT_FALSE(f.view.toolbar().isEmpty());
        // A bar inside the selection does not count as above, although it lies higher than the
        // selection's bottom edge.
        EXPECT_EQ(f.view.toolbarAbove(), c.above);
        const ToolbarItem& first = f.view.toolbar().first();
        // The buttons are centred in the bar: (48 - 34) / 2 = 7 points from its top, so a bar at
        // 208 has buttons starting at 215.
        EXPECT_DOUBLE_EQ(first.rect.top(), c.barY + 7) << c.selection.y();  // 34-point buttons in a 48-point bar
        // The bar ends at the selection's right edge.
        EXPECT_DOUBLE_EQ(f.view.toolbar().last().rect.right() + 8, std::min(c.selection.right(), w - 8));
    }
    // A bar wider than the room left of a narrow selection starts 8 points in from the left.
    ViewFixture narrow;
    narrow.select(QRectF(0, 300, 40, 40));
    // Eight points of margin to the screen's edge plus eight of padding inside the bar.
    EXPECT_DOUBLE_EQ(narrow.view.toolbar().first().rect.left(), 16);
}

TEST(OverlayToolbar, ItemsFollowToolsChipsAndTheSendTarget) {
    ViewFixture f;
    f.select(kSelection);
    // With no chips the bar offers to add a directive, and with no current target it offers the
    // plain send action.
    EXPECT_EQ(f.actions(), QStringList({"tool_rect", "tool_pen", "tool_arrow", "undo", "addDirective", "save", "sendTo", "cancel", "copy"}));
    // Dividers: 21 points before the add-directive chip and before save, 4 elsewhere.
    const QList<ToolbarItem>& bar = f.view.toolbar();
    EXPECT_DOUBLE_EQ(bar[1].rect.left() - bar[0].rect.right(), 4);
    EXPECT_DOUBLE_EQ(bar[4].rect.left() - bar[3].rect.right(), 21);
    EXPECT_DOUBLE_EQ(bar[5].rect.left() - bar[4].rect.right(), 21);
    EXPECT_FALSE(f.item("undo")->enabled);

    f.click(QStringLiteral("tool_pen"));
    EXPECT_EQ(f.view.mode(), Mode::annotating);
    // The inks come directly after the pen and only while the pen is active, pushing the arrow
    // tool to the right. The ink tests must pick the pen first for this reason.
    EXPECT_EQ(f.actions().mid(0, 6), QStringList({"tool_rect", "tool_pen", "ink_red", "ink_white", "ink_mask", "tool_arrow"}));
    f.click(QStringLiteral("tool_pen"));
    EXPECT_EQ(f.view.mode(), Mode::preview);
    EXPECT_FALSE(f.actions().contains("ink_red"));

    ViewFixture chips;
    // The target and the chips are set before the selection is made, so they are in place when the
    // toolbar first appears.
    chips.view.sendToCurrent = true;
    for (int i = 1; i <= 5; ++i)
        chips.view.chips.append(SnapChip{QString::number(i), QStringLiteral("c%1").arg(i), QStringLiteral("Agent"), QString()});
    chips.select(kSelection);
    // Five chips give three on the bar and an item for the rest. The add-directive item is gone,
    // and the send action is the one for the current target.
    EXPECT_EQ(chips.actions(), QStringList({"tool_rect", "tool_pen", "tool_arrow", "undo", "directive", "directive", "directive", "more",
                                            "save", "sendToCurrent", "cancel", "copy"}));
    // Two tools, the arrow and undo take positions 0 to 3, so position 6 is the third chip: the
    // bar shows the first chips in their own order.
    EXPECT_EQ(chips.view.toolbar()[6].directiveId, "3");
}

TEST(OverlayToolbar, OverflowMenuListsTheChipsPastTheThird) {
    struct Case {
        int chipCount;
        QStringList entries;
    };
    // An empty string stands for the separator. With a single chip nothing overflows, so the menu
    // has neither chips nor a separator, but the item that opens it is still on the bar.
    const std::vector<Case> cases = {
        {5, {"c4", "c5", "", "管理截图指令…"}},
        {1, {"管理截图指令…"}},
    };
    for (const Case& c : cases) {
        ViewFixture f;
        for (int i = 1; i <= c.chipCount; ++i) f.view.chips.append(SnapChip{QString::number(i), QStringLiteral("c%1").arg(i), {}, {}});
        QPointF shownAt;
        // The hook only notes where the menu was to appear; the test then reads the menu from the
        // view and triggers an entry itself.
        f.view.popupMenu = [&](QMenu&, QPointF at) { shownAt = at; };
        f.select(kSelection);
        f.click(QStringLiteral("more"));
        ASSERT_NE(f.view.overflowMenu(), nullptr);
        EXPECT_EQ(shownAt, QPointF(f.item("more")->rect.left(), f.item("more")->rect.bottom()));
        QStringList entries;
        for (QAction* action : f.view.overflowMenu()->actions()) entries.append(action->isSeparator() ? QString() : action->text());
        EXPECT_EQ(entries, c.entries);
        // The first entry is the fourth chip when there are five, and the manage entry when there
        // is one. Triggering it must send one report, with an empty directive id for manage.
        f.view.overflowMenu()->actions().first()->trigger();
        ASSERT_EQ(f.outcomes.size(), 1);
        EXPECT_EQ(f.outcomes[0].action, c.chipCount > 3 ? "directive" : "manage");
        EXPECT_EQ(f.outcomes[0].directiveId, c.chipCount > 3 ? "4" : "");
    }
}

TEST(OverlayToolbar, TooltipAfterASecondAndItsPlace) {
    ViewFixture f;
    // The second chip has no text of its own, so its tooltip must stop after the name rather than
    // show empty quotes.
    f.view.chips = {SnapChip{"d1", "Fix", "Ada", "check the layout"}, SnapChip{"d2", "Look", "Bo", ""}};
    f.select(kSelection);
    // A copy, so its rectangle and text stay as they were through the pointer moves below.
    const ToolbarItem chip = *f.item("directive");
    EXPECT_EQ(chip.tooltip, "发给 Ada ·「check the layout」");
    EXPECT_EQ(f.view.toolbar()[5].tooltip, "发给 Bo");

    f.view.pointerMoved(chip.rect.center());
    // The fake clock allows an exact check of the limit: nothing at 999 milliseconds, the tooltip
    // at 1000.
    f.scheduler.advance(std::chrono::milliseconds(999));
    EXPECT_FALSE(f.view.tooltipRect());
    f.scheduler.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(f.view.tooltipRect());
    EXPECT_DOUBLE_EQ(f.view.tooltipRect()->top(), chip.rect.bottom() + 6);
    EXPECT_DOUBLE_EQ(f.view.tooltipRect()->height(), 29);
    EXPECT_NEAR(f.view.tooltipRect()->center().x(), chip.rect.center().x(), 0.01);
    // Leaving the toolbar drops it, and the timer of an item left early never fires.
    f.view.pointerMoved({150, 150});
    EXPECT_FALSE(f.view.tooltipRect());

    // A toolbar inside a full-screen selection: the tooltip goes above its item.
    ViewFixture full;
    full.select(QRectF(QPointF(0, 0), full.size()));
    const ToolbarItem save = *full.item("save");
    full.view.pointerMoved(save.rect.center());
    full.scheduler.advance(std::chrono::seconds(1));
    ASSERT_TRUE(full.view.tooltipRect());
    // The bar's items end 15 points above the screen's bottom. A tooltip below would need 6 + 29 =
    // 35 points and run 20 past the edge, so it goes the same distance above.
    EXPECT_DOUBLE_EQ(full.view.tooltipRect()->top(), save.rect.top() - 29 - 6);
}

TEST(OverlayGeometry, PillsAndArrowHeads) {
    const QRectF screen(0, 0, 1600, 1000);
    struct PillCase {
        QRectF r;
        qreal width;
        QPointF at;
    };
    // The expected places imply a pill 22 points high: 100 - 4 - 22 = 74. For the selection at y =
    // 20 that would be -6, so the pill goes to 20 + 4 = 24 instead.
    const std::vector<PillCase> pills = {
        {QRectF(100, 100, 200, 100), 60, {100, 74}},    // 4 points above
        {QRectF(100, 20, 200, 100), 60, {100, 24}},     // no room above: inside at the top
        {QRectF(1580, 300, 20, 20), 60, {1540, 274}},   // pulled left to end at the screen's edge
    };
    for (const PillCase& c : pills) EXPECT_EQ(pillRect(c.r, c.width, screen).topLeft(), c.at) << c.r.x() << "," << c.r.y();

    struct ArrowCase {
        qreal length;
        qreal headLength;
        qreal headHalfWidth;
    };
    // The head shrinks with short arrows and stops growing on long ones. At length 11 it is a
    // third of the size at 33, and at 200 it is no larger than at 33.
    const std::vector<ArrowCase> arrows = {{11, 5, 7.0 / 3}, {33, 15, 7}, {200, 15, 7}};
    for (const ArrowCase& c : arrows) {
        const std::optional<ArrowHead> head = arrowHead({10, 10}, {10 + c.length, 10});
        ASSERT_TRUE(head);
        EXPECT_NEAR(head->tip.x() - head->base.x(), c.headLength, 1e-9);
        // The arrow points right and y grows downwards, so the left side has the larger y;
        // swapping the two sides would fail here.
        EXPECT_NEAR(head->left.y() - head->base.y(), c.headHalfWidth, 1e-9);
        EXPECT_NEAR(head->base.y() - head->right.y(), c.headHalfWidth, 1e-9);
    }
    // About 0.7 points long, too short to give a direction, so there is no head to draw.
    EXPECT_FALSE(arrowHead({10, 10}, {10.5, 10.5}));
}

TEST(OverlayStrokes, StartExtendEndAndUndo) {
    ViewFixture f;
    f.select(kSelection);
    f.click(QStringLiteral("tool_pen"));
    f.drawStroke({150, 150}, {150, 150});  // a click moves too: two points
    // Later counts are taken relative to this one, so the next check sees only what the bare click
    // adds.
    const qsizetype afterDrag = f.view.strokes().size();
    f.view.mousePress({160, 160});
    f.view.mouseRelease({160, 160});  // a pen click without a move leaves nothing
    EXPECT_EQ(f.view.strokes().size(), afterDrag);

    f.click(QStringLiteral("ink_mask"));
    // The new ink applies to strokes begun after it was picked, as the next two checks show.
    f.drawStroke({120, 120}, {130, 130});
    EXPECT_EQ(f.view.strokes().last().ink, Ink::mask);
    EXPECT_EQ(f.view.strokes().first().ink, Ink::red);  // earlier strokes keep their ink

    // Choosing the box tool also gives up the mask ink: the box drawn below must come out red.
    f.click(QStringLiteral("tool_rect"));
    f.view.mousePress({200, 150});
    f.view.mouseRelease({200, 150});  // a box without a drag leaves nothing
    f.drawStroke({200, 150}, {500, 20});
    // A box keeps just its start and its latest corner, although the drag passed through a
    // midpoint. The end (500, 20) is held to the selection's right edge at 300 and its top at 100.
    EXPECT_EQ(f.view.strokes().last().points, QList<QPointF>({{200, 150}, {300, 100}}));  // pinned to the selection
    EXPECT_EQ(f.view.strokes().last().ink, Ink::red);

    const qsizetype count = f.view.strokes().size();
    EXPECT_TRUE(f.item("undo")->enabled);
    f.click(QStringLiteral("undo"));
    EXPECT_EQ(f.view.strokes().size(), count - 1);
    while (!f.view.strokes().isEmpty()) f.view.keyPress(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(f.item("undo")->enabled);
    f.click(QStringLiteral("undo"));  // disabled: no effect, no report
    EXPECT_TRUE(f.outcomes.isEmpty());

    // A right click leaves the tool and keeps the strokes.
    f.drawStroke({120, 120}, {140, 140});
    // The box tool is still active after the undos, so this right click has a tool to leave
    // instead of a selection to drop.
    f.view.rightMousePress();
    EXPECT_EQ(f.view.mode(), Mode::preview);
    EXPECT_EQ(f.view.tool(), Tool::none);
    EXPECT_EQ(f.view.strokes().size(), 1);
}

TEST(OverlayResults, EscapeAndRightClickInEachMode) {
    struct Case {
        const char* name;
        // Brings a new fixture into the mode under test. It runs twice per case, because Escape
        // and the right click each need a view that has not reported yet.
        std::function<void(ViewFixture&)> reach;
        Mode rightClickLeads;  // when no report
        bool rightClickCancels;
    };
    // A right click goes back one step: from a tool to the preview, and from a selection to
    // hovering. With no finished selection to give up, it cancels the whole overlay.
    const std::vector<Case> cases = {
        {"hover", [](ViewFixture&) {}, Mode::hover, true},
        {"dragging", [](ViewFixture& f) { f.view.mousePress({10, 10}); f.view.pointerMoved({50, 50}); }, Mode::dragging, true},
        {"preview", [](ViewFixture& f) { f.select(kSelection); }, Mode::hover, false},
        {"resizing", [](ViewFixture& f) { f.select(kSelection); f.view.mousePress({300, 150}); }, Mode::hover, false},
        {"annotating", [](ViewFixture& f) { f.select(kSelection); f.click("tool_arrow"); }, Mode::preview, false},
    };
    for (const Case& c : cases) {
        ViewFixture escape;
        c.reach(escape);
        // Escape takes no steps back: in each of these modes it cancels at once.
        escape.view.keyPress(Qt::Key_Escape, {});
        ASSERT_EQ(escape.outcomes.size(), 1) << c.name;
        EXPECT_EQ(escape.outcomes[0].action, "cancel");

        ViewFixture right;
        c.reach(right);
        right.view.rightMousePress();
        EXPECT_EQ(right.outcomes.size(), c.rightClickCancels ? 1 : 0) << c.name;
        if (!c.rightClickCancels) EXPECT_EQ(right.view.mode(), c.rightClickLeads) << c.name;
    }
    // Return copies only with a selection.
    ViewFixture hover;
    hover.view.keyPress(Qt::Key_Return, {});
    EXPECT_TRUE(hover.outcomes.isEmpty());
}

TEST(OverlayResults, OnlyTheFirstFinalActionIsReported) {
    ViewFixture f;
    f.select(kSelection);
    f.view.keyPress(Qt::Key_Return, {});
    // The copy has already been reported, so neither this key nor the click on cancel may add a
    // second report.
    f.view.keyPress(Qt::Key_Enter, {});
    f.click(QStringLiteral("cancel"));
    ASSERT_EQ(f.outcomes.size(), 1);
    EXPECT_EQ(f.outcomes[0].action, "copy");
    EXPECT_FALSE(f.outcomes[0].render);

    // A double click on a toolbar item lying inside a full-screen selection copies.
    ViewFixture full;
    full.select(QRectF(QPointF(0, 0), full.size()));
    // The second argument is the click count. The point lies on the save button and inside the
    // selection, and the double click must win over the button.
    full.view.mousePress(full.item("save")->rect.center(), 2);
    ASSERT_EQ(full.outcomes.size(), 1);
    EXPECT_EQ(full.outcomes[0].action, "copy");

    // File actions carry the picture to write; the others carry none.
    for (const char* action : {"save", "sendTo", "cancel", "addDirective"}) {
        // A new view each time, because a view that has reported one of these actions would stay
        // silent for the next.
        ViewFixture one;
        one.select(kSelection);
        one.click(QString::fromLatin1(action));
        ASSERT_EQ(one.outcomes.size(), 1);
        EXPECT_EQ(one.outcomes[0].render.has_value(), QLatin1String(action) == "save" || QLatin1String(action) == "sendTo") << action;
    }
}

TEST(OverlayResults, ExportAtDoubleDensityHoldsTheStrokes) {
    // Two pixels per point. In the export, pixel = (point - selection origin) × 2, so the point
    // (110, 125) is pixel (20, 50).
    ViewFixture f(makeSession(2));
    f.select(QRectF(100, 100, 100, 50));
    f.click(QStringLiteral("tool_rect"));
    f.drawStroke({110, 110}, {150, 140});
    f.click(QStringLiteral("tool_pen"));
    // The pen has to be active before this click, as the ink items are not on the bar otherwise.
    f.click(QStringLiteral("ink_mask"));
    f.drawStroke({170, 120}, {190, 120});
    const QImage image = f.view.renderSelection();
    ASSERT_EQ(image.size(), QSize(200, 100));
    const QColor red = image.pixelColor(20, 50);  // the box's left edge at (110, 125)
    // Bounds rather than an exact colour, so the check holds for a strongly red line whatever its
    // precise shade or edge smoothing.
    EXPECT_GT(red.red(), 180);
    EXPECT_LT(red.green(), 110);
    EXPECT_EQ(image.pixelColor(60, 50), QColor(200, 200, 200));  // inside the box: the picture
    const QColor mask = image.pixelColor(160, 40);                // the mask ink at (180, 120)
    EXPECT_LT(mask.red(), 40);
    // 18 points are 36 pixels, 18 on each side of the axis. A stroke drawn 18 pixels wide by
    // mistake would reach only 9 and fail here.
    EXPECT_LT(image.pixelColor(160, 40 - 16).red(), 40);  // 18 points wide: 16 pixels off its axis still covered

    // With no pixels left there is nothing to export.
    ViewFixture empty;
    EXPECT_TRUE(empty.view.renderSelection().isNull());
}

TEST(OverlayDrawing, VeilOutsideTheSelectionOnly) {
    ViewFixture f;
    f.select(kSelection);
    // The canvas starts with undefined pixels, so the values read below must all come from the
    // view's own painting.
    QImage canvas(f.size().toSize(), QImage::Format_RGB32);
    QPainter painter(&canvas);
    f.view.paint(painter, QRectF(QPointF(0, 0), f.size()));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(200, 150), QColor(200, 200, 200));
    EXPECT_LT(canvas.pixelColor(50, 50).red(), 120);
    // The veil leaves 55 percent of the brightness: 200 × 0.55 = 110.
    EXPECT_NEAR(canvas.pixelColor(50, 50).red(), 200 * 0.55, 3);
    // The border in the accent colour along the edge.
    EXPECT_EQ(canvas.pixelColor(101, 150).red(), 255);

    // Nothing chosen and nothing under the pointer: all veiled.
    ViewFixture none;
    QImage dim(none.size().toSize(), QImage::Format_RGB32);
    QPainter p2(&dim);
    none.view.paint(p2, QRectF(QPointF(0, 0), none.size()));
    p2.end();
    // The same 110 as outside a selection. The sample point needs a screen larger than 800 × 500.
    EXPECT_NEAR(dim.pixelColor(800, 500).red(), 110, 3);
}

TEST(OverlayGhost, HiddenMainWindowComesBackWhenClicked) {
    // Front-most first: the main window at index 0 lies wholly on top of the larger one, so a
    // pointer at (300, 300) is over both.
    auto session = makeSession(1, {QRectF(200, 200, 400, 300), QRectF(0, 0, 1000, 800)});
    session->altImage = session->image.copy();
    session->altImage.fill(Qt::black);
    session->selfIndex = 0;
    ViewFixture f(session);
    EXPECT_TRUE(f.view.selfExcluded());
    // Space carries no position, so the view can ask for the pointer through the callback; this
    // field has to agree with the move sent next.
    f.pointer = {300, 300};
    f.view.pointerMoved(f.pointer);
    EXPECT_TRUE(f.view.hoverIsGhost());
    f.view.keyPress(Qt::Key_Space, {});  // back in the picture: no longer a ghost
    EXPECT_FALSE(f.view.selfExcluded());
    EXPECT_FALSE(f.view.hoverIsGhost());
    f.view.keyPress(Qt::Key_Space, {});
    EXPECT_TRUE(f.view.hoverIsGhost());

    f.view.mousePress(f.pointer);
    f.view.mouseRelease(f.pointer);
    // One click does two things: it puts the main window back into the picture and selects its
    // rectangle, not that of the window beneath.
    EXPECT_FALSE(f.view.selfExcluded());
    EXPECT_EQ(f.view.normalizedSelection(), QRectF(200, 200, 400, 300));

    // Without a picture to switch to, Space does nothing.
    ViewFixture plain;
    plain.view.keyPress(Qt::Key_Space, {});
    EXPECT_FALSE(plain.view.selfExcluded());
}

TEST(OverlayWindow, KeysAndClicksThroughThePanes) {
    // Declared before the window, which takes a reference to it, so that it is destroyed after it.
    FakeScheduler scheduler;
    ScreenshotOverlayWindow window(makeSession(), scheduler);
    QList<SnapOutcome> outcomes;
    window.onAction = [&](SnapOutcome outcome) { outcomes.append(outcome); };
    window.present();
    ScreenshotOverlayPane* pane = window.panes().first();
    // Real events follow, so the pane has to be on the screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));

    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(pane, QPoint(300, 200));
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(300, 200));
    EXPECT_EQ(window.view().mode(), Mode::preview);
    EXPECT_EQ(window.view().normalizedSelection(), QRectF(100, 100, 200, 100));

    QTest::keyClick(pane, Qt::Key_Return);
    // The second key press checks the single report through real key events too, not only through
    // direct calls to the view.
    QTest::keyClick(pane, Qt::Key_Return);
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].action, "copy");
    window.close();
}

}  // namespace
}  // namespace ostrel::host
