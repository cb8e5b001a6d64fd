// Resize handles, the reorderable card grid and its drops, the grip, and the tile arithmetic.
#include "app/core/widgets/reorderable_card_grid.h"
#include "app/core/widgets/resize_handles.h"
#include "app/core/widgets/tile_grid_metrics.h"
#include "app/framework/widgets/motion.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace ostrel {
namespace {

// Exercises four pieces of layout and drag behaviour with real Qt widgets and synthetic events.
// The tile solver and the two resize handles run from case tables. The card grid tests share one
// fixture whose swap callback appends to a list; a payload made by the grid is sent to a slot as
// an enter event and then a drop, and the list shows what was reported. A last test builds the
// same widgets under several looks, moves their hover states by hand and saves a snapshot of each
// look.
TEST(TileGridTest, solves_the_four_layouts) {
    struct Case {
        const char* name;
        int columns;
        bool stretch;
        qreal width;
        qreal sidePadding;
        TileGridMetrics expected;
    };
    // The expected pairs are side padding, then tile width, and they fit one relation: the padding
    // gives up half of what the tile has beyond 56, and stops at zero. A tile of 82 gives 16 - 13
    // = 3, one of 76 gives 24 - 10 = 14, and 8 - 10 becomes 0. At width 400 the wide tile would
    // push the padding below zero, so the padding is 0 and the tile ends at 91.
    const Case cases[] = {
        {"stretched past the edges falls back to sharing the width", 4, true, 400, 16, {0, 91}},
        {"stretched with room keeps the outer icons in place", 4, true, 370, 16, {3, 82}},
        {"too narrow to widen keeps the 56 floor", 4, true, 300, 40, {40, 56}},
        {"unstretched tiles are 76 and padding never goes negative", 3, false, 800, 8, {0, 76}},
        {"a single column is never stretched", 1, true, 800, 24, {14, 76}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TileGridMetrics metrics = solveTileGrid(c.columns, c.stretch, c.width, c.sidePadding);
        // The results come out of divisions on floating-point values, so they are compared within
        // a tiny tolerance and not bit for bit.
        EXPECT_NEAR(metrics.sidePadding, c.expected.sidePadding, 1e-9);
        EXPECT_NEAR(metrics.tileWidth, c.expected.tileWidth, 1e-9);
    }
}

TEST(ResizeHandleTest, reports_moves_along_its_axis_only) {
    struct Case {
        const char* name;
        bool vertical;
        QList<QPoint> path;
        int starts;
        qreal reported;
    };
    // The reported total runs from the first path point to the last, not from the press: 45 - 10 =
    // 35 although the press was at x 3. The second and fourth cases go negative, which pins the
    // sign: left and up are minus. A drag across the handle's axis must neither start nor report.
    const Case cases[] = {
        {"vertical handle, horizontal drag", true, {{10, 50}, {30, 50}, {45, 52}}, 1, 35},
        {"vertical handle, drag back left", true, {{0, 50}, {-22, 50}}, 1, -22},
        {"vertical handle, vertical drag", true, {{5, 80}, {5, 120}}, 0, 0},
        {"horizontal handle, vertical drag", false, {{40, 10}, {40, -30}}, 1, -40},
        {"horizontal handle, horizontal drag", false, {{80, 7}, {160, 7}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int starts = 0;
        qreal reported = 0;
        // Deltas are added up, so a case fixes only the total travel and not how it is split
        // between move events.
        auto onDrag = [&](qreal delta) { reported += delta; };
        auto onStart = [&] { ++starts; };
        // Declared after the counters and lambdas, so the handle is destroyed before the variables
        // its callbacks refer to.
        std::unique_ptr<ResizeHandle> handle;
        if (c.vertical) handle = std::make_unique<VerticalResizeHandle>(onDrag, onStart);
        else handle = std::make_unique<HorizontalResizeHandle>(onDrag, onStart);
        handle->resize(c.vertical ? 6 : 300, c.vertical ? 300 : 14);
        handle->show();
        // The press lies inside the thin strip, at 3 of 6 across or 7 of 14 down. The path points
        // are in the same handle-local coordinates and may leave the widget, as in x -22.
        const QPoint from = c.vertical ? QPoint(3, 50) : QPoint(40, 7);
        QTest::mousePress(handle.get(), Qt::LeftButton, Qt::NoModifier, from);
        for (const QPoint& point : c.path) QTest::mouseMove(handle.get(), point);
        // Has to be read before the release, which ends the drag; the check after the release
        // expects false in every case.
        EXPECT_EQ(handle->isDragging(), c.starts > 0);
        QTest::mouseRelease(handle.get(), Qt::LeftButton, Qt::NoModifier, c.path.last());
        EXPECT_EQ(starts, c.starts);
        EXPECT_DOUBLE_EQ(reported, c.reported);
        EXPECT_FALSE(handle->isDragging());
    }
}

/// Three labelled cards and a trailing "add" tile, recording the swaps it reports.
struct CardBoard {
    // Declared before the grid, so it outlives the grid whose callback appends to it.
    QList<std::pair<int, int>> swaps;
    std::unique_ptr<ReorderableCardGrid> grid;
    CardBoard() {
        QList<QWidget*> cards;
        for (const char* name : {"Alpha", "Beta", "Gamma"}) {
            auto* card = new QLabel(QString::fromLatin1(name));
            card->setFixedSize(120, 80);
            card->setAlignment(Qt::AlignCenter);
            cards.append(card);
        }
        auto* add = new QLabel(QStringLiteral("+"));
        add->setFixedSize(80, 80);
        // The callback captures `this`, so a board has to stay at the address where it was built.
        // The last two numbers are the gap between cards in a run and the gap between runs.
        grid = std::make_unique<ReorderableCardGrid>(cards, QList<QWidget*>{add},
                                                     [this](int from, int to) { swaps.append({from, to}); }, 16, 12);
        grid->resize(300, 200);
        grid->show();
    }

    /// Delivers a drag of `data` entering slot `to` and dropped there; whether the slot took it.
    bool dropOn(int to, QMimeData* data) {
        // The steps run in the order of a real drag. Acceptance and outline are read between enter
        // and drop, because a finished drop clears the outline. The drop is sent even when the
        // enter was refused, so refused payloads also show that the drop itself reports nothing.
        // The events only point to `data`, which stays with the caller.
        QWidget* slot = grid->slotAt(to);
        const QPoint at = slot->rect().center();
        QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &enter);
        const bool accepted = enter.isAccepted();
        outlinedWhileOver = grid->showsDropOutline(to);
        QDropEvent drop(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(slot, &drop);
        // Lets a frame pass, so the caller looks at the grid after the drop has been worked
        // through.
        test::frames(1);
        return accepted;
    }
    // Overwritten by each `dropOn`, so read it before the next call.
    bool outlinedWhileOver = false;
};

TEST(ReorderableCardGridTest, dropping_a_card_on_another_reports_the_swap) {
    CardBoard board;
    // The caller owns the payload, hence the smart pointer; it has to live until `dropOn` returns.
    std::unique_ptr<QMimeData> data(board.grid->dragData(0));
    EXPECT_TRUE(board.dropOn(2, data.get()));
    EXPECT_TRUE(board.outlinedWhileOver);
    EXPECT_FALSE(board.grid->showsDropOutline(2));
    // The pair is source slot, then target slot. Comparing the whole list also proves that one
    // drop reports one swap and not two.
    EXPECT_EQ(board.swaps, (QList<std::pair<int, int>>{{0, 2}}));
}

TEST(ReorderableCardGridTest, a_drag_from_a_card_leaves_it_whole_afterwards) {
    CardBoard board;
    // The grid places the card beneath its slot, so it is found as the slot's label. The assert is
    // needed because the events below go straight to this pointer.
    QWidget* card = board.grid->slotAt(0)->findChild<QLabel*>();
    ASSERT_NE(card, nullptr);
    QTest::mousePress(card, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    // The pointer travels 40 across and 20 down, well beyond Qt's default drag distance of 10, so
    // this counts as a drag and not as a click.
    QTest::mouseMove(card, QPoint(60, 40));
    QTest::mouseRelease(card, Qt::LeftButton, Qt::NoModifier, QPoint(60, 40));
    // Offscreen the platform drag ends at once without a drop.
    EXPECT_EQ(card->graphicsEffect(), nullptr);
    EXPECT_TRUE(board.swaps.isEmpty());
}

TEST(ReorderableCardGridTest, drops_that_are_no_swap_report_nothing) {
    CardBoard board;
    // A second live grid with the same cards. Its payload comes from slot 0 and is dropped on slot
    // 2, a pair that is a valid swap within one grid, so only its origin can be the ground for
    // refusal.
    CardBoard other;
    struct Case {
        const char* name;
        std::unique_ptr<QMimeData> data;
        int to;
    };
    std::unique_ptr<QMimeData> text = std::make_unique<QMimeData>();
    // The text reads like a slot number on purpose: a digit in plain text must not be taken for a
    // card.
    text->setText(QStringLiteral("1"));
    Case cases[] = {
        {"a card on its own slot", std::unique_ptr<QMimeData>(board.grid->dragData(1)), 1},
        {"a card of another grid", std::unique_ptr<QMimeData>(other.grid->dragData(0)), 2},
        {"plain text", std::move(text), 0},
    };
    // Iterated by reference because a case owns its payload through a unique pointer and cannot be
    // copied.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(board.dropOn(c.to, c.data.get()));
        EXPECT_FALSE(board.outlinedWhileOver);
    }
    EXPECT_TRUE(board.swaps.isEmpty());
}

TEST(ReorderableCardGridTest, cards_wrap_and_the_trailing_tile_follows_them) {
    CardBoard board;
    board.grid->resize(300, 200);
    // Runs the pending events, so the layout is up to date before positions are read.
    QTest::qWait(0);
    // Two 120-wide cards and a 16 gap fit in 300; the third starts the next run 12 lower.
    EXPECT_EQ(board.grid->slotAt(1)->geometry().topLeft(), QPoint(136, 0));
    // The numbers follow from the fixture: x 136 is 120 + 16 and y 92 is 80 + 12. A third card on
    // the first run would end at 392, past the width of 300.
    EXPECT_EQ(board.grid->slotAt(2)->geometry().topLeft(), QPoint(0, 92));
}

TEST(ReorderGripTest, colour_follows_the_rows_hover) {
    ReorderGrip grip(false, 16);
    // Expected colours are taken from the palette in force, so the test does not depend on which
    // theme is active.
    const AppPalette palette = ThemeContext::instance().palette();
    EXPECT_EQ(grip.color(), palette.grip);
    grip.setHovered(true);
    EXPECT_EQ(grip.color(), palette.textTertiary);
    EXPECT_EQ(grip.cursor().shape(), Qt::OpenHandCursor);
}

TEST(CardGridGalleryTest, gallery_handles_grid_and_grip_in_every_look) {
    for (const test::KitLook& look : test::kKitLooks) {
        // Set before the canvas and widgets are made, so they are built under the look, and
        // destroyed after them because locals go in reverse order.
        test::ScopedKitLook scoped(look);
        const AppLocalizations& texts = activeAppLocalizations();
        auto canvas = test::makeKitCanvas();
        canvas->setFixedWidth(420);
        auto* column = new QVBoxLayout(canvas.get());
        // Widgets created with plain `new` here are handed to layouts, which place them under the
        // canvas; the canvas then deletes them.
        auto* panes = new QWidget;
        panes->setFixedHeight(90);
        auto* paneRow = new QHBoxLayout(panes);
        auto* idle = new VerticalResizeHandle([](qreal) {});
        auto* active = new VerticalResizeHandle([](qreal) {});
        paneRow->addWidget(new QLabel(texts.commonShare()));
        paneRow->addWidget(idle);
        paneRow->addWidget(new QLabel(texts.commonForward()));
        paneRow->addWidget(active);
        paneRow->addWidget(new QLabel(texts.commonMore()));
        column->addWidget(panes);
        auto* horizontal = new HorizontalResizeHandle([](qreal) {});
        column->addWidget(horizontal);

        QList<QWidget*> cards;
        for (const QString& name : {texts.commonCopyFile(), texts.commonShare(), texts.commonForward()}) {
            auto* card = new QLabel(name);
            card->setFixedSize(110, 64);
            card->setAlignment(Qt::AlignCenter);
            cards.append(card);
        }
        auto* grid = new ReorderableCardGrid(cards, {}, [](int, int) {}, 16, 12);
        column->addWidget(grid);
        auto* grips = new QWidget;
        auto* gripRow = new QHBoxLayout(grips);
        gripRow->addWidget(new ReorderGrip(false, 16));
        gripRow->addWidget(new ReorderGrip(true, 16));
        gripRow->addStretch(1);
        column->addWidget(grips);
        test::showAtNaturalSize(*canvas);

        // Only these two handles get an enter event; `idle` stays untouched, so the snapshot shows
        // both states side by side. The casts give the braced list a single element type.
        for (ResizeHandle* handle : {static_cast<ResizeHandle*>(active), static_cast<ResizeHandle*>(horizontal)}) {
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(handle->mapToGlobal(QPoint(1, 1))));
            QCoreApplication::sendEvent(handle, &enter);
            // Moves the hover animation to 150 ms by hand, so the picture does not depend on how
            // fast the test runs.
            handle->activeTween().animation().setCurrentTime(150);
        }
        // A card held over slot 1 without a drop puts the drop outline into the snapshot. The
        // payload must outlive the enter event and the time the slot counts as hovered.
        std::unique_ptr<QMimeData> data(grid->dragData(0));
        QDragEnterEvent over(grid->slotAt(1)->rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid->slotAt(1), &over);
        EXPECT_FALSE(
            test::saveSnapshot(*canvas, QStringLiteral("card_grid_%1").arg(QLatin1String(look.suffix))).isEmpty());
        QDragLeaveEvent leave;
        // Ends the hover that the enter event began, while payload and grid are both still alive.
        QCoreApplication::sendEvent(grid->slotAt(1), &leave);
    }
}

}  // namespace
}  // namespace ostrel
