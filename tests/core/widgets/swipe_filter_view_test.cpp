// The swipe filter view: a swipe asks once and is not animated again by the caller's answer, a tab
// asks and the pages move only once the caller answers, a locked view ignores the pointer, and a
// selection outside the filters shows the first page.
#include "app/core/widgets/swipe_filter_view.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Drives a paged filter view with mouse input and plays the caller that owns the selection. The
// view reports a wanted filter through onChanged; the harness records it in `asked` and, while
// `answer` is true, passes back a new config with that filter selected. Tests then compare the
// requests with the page position, the highlighted tab and the state of the page animation. Page
// moves are ended by hand through finishPageMove(), so final positions do not depend on real time.
// The value grey has a label but is left out of the filters, which gives a selection without a
// page.
enum class Shade { red, green, blue, grey };

struct SwipeHarness {
    // Owns the view through its layout, so the raw `view` pointer is good for as long as the
    // harness lives.
    QWidget window;
    QList<Shade> asked;
    SwipeFilterView<Shade>* view = nullptr;
    // Set this to false before the input to hold the answer back; the request is still recorded,
    // and the test can call update() itself later.
    bool answer = true;

    explicit SwipeHarness(Shade selected, bool locked = false) {
        // Page moves have to animate here, since tests count animation starts and check
        // isAnimating().
        motion::setReducedMotion(false);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SwipeFilterView<Shade>(config(selected, locked));
        layout->addWidget(view);
        window.resize(400, 300);
        window.show();
        test::frames(2);
    }

    // Builds a complete config for the first build and for each answer. The lock is captured by
    // onChanged and passed on, so answering a locked view does not unlock it.
    SwipeFilterConfig<Shade> config(Shade selected, bool locked) {
        return {.filters = {Shade::red, Shade::green, Shade::blue},
                .selected = selected,
                .labelOf = [](const Shade& s) { return QStringList{"Red", "Green", "Blue", "Grey"}.at(int(s)); },
                .onChanged =
                    [this, locked](const Shade& s) {
                        asked.append(s);
                        // Runs inside the view's own onChanged call, so the view is updated before
                        // that call returns.
                        if (answer) view->update(config(s, locked));
                    },
                .builder = [](const Shade& s) {
                    return new QLabel(QStringLiteral("page %1").arg(int(s)));
                },
                .paged = true,
                .swipeLocked = locked};
    }

    /// Drags across the current page from `fromX` to `toX` (viewport coordinates), in steps; the
    /// page moves under the pointer, so each step is placed by where the page is then.
    void drag(int fromX, int toX) {
        // Rounds to the nearest page, so position 1.0 picks page 1. This page receives the whole
        // gesture, even after it has moved.
        QWidget* page = view->page(int(std::lround(view->pagePosition())));
        QWidget* viewport = page->parentWidget();
        const int y = page->height() / 2;
        auto at = [&](int x) { return page->mapFromGlobal(viewport->mapToGlobal(QPoint(x, y))); };
        QTest::mousePress(page, Qt::LeftButton, {}, at(fromX));
        // Multiplying before dividing keeps the steps even in whole pixels: drag(320, 60) moves to
        // 255, 190, 125 and 60. The last step is already at `toX`, where the release happens.
        for (int step = 1; step <= 4; ++step) QTest::mouseMove(page, at(fromX + (toX - fromX) * step / 4));
        QTest::mouseRelease(page, Qt::LeftButton, {}, at(toX));
    }

    void finishPageMove() {
        // Jumps to the end time, so the animation takes its final value and finishes without
        // waiting.
        view->pageMotion().animation().setCurrentTime(view->pageMotion().animation().duration());
    }
};

TEST(SwipeFilterViewTest, a_swipe_asks_once_and_the_answer_does_not_animate_the_pages_again) {
    SwipeHarness h(Shade::red);
    // Attached after the harness is built, so state changes during setup are not counted.
    QSignalSpy runs(&h.view->pageMotion().animation(), &QAbstractAnimation::stateChanged);
    h.drag(320, 60);
    EXPECT_EQ(h.asked, QList<Shade>{Shade::green});
    h.finishPageMove();
    test::frames(2);
    EXPECT_EQ(h.asked, QList<Shade>{Shade::green}) << "settling on the page asks nothing more";
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 1.0);
    EXPECT_EQ(h.view->highlightedTab(), 1);
    int started = 0;
    // The first argument of stateChanged is the new state. Counting Running alone leaves out the
    // change to Stopped that ends the same move.
    for (const QList<QVariant>& change : runs)
        if (change.at(0).value<QAbstractAnimation::State>() == QAbstractAnimation::Running) ++started;
    EXPECT_EQ(started, 1) << "only the settle runs; the caller's answer starts no second move";

    // A short drag springs back and asks nothing.
    h.drag(200, 170);
    h.finishPageMove();
    // Still the one request from the first swipe: 30 pixels of a 400 pixel window are too few to
    // change the page.
    EXPECT_EQ(h.asked.size(), 1);
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 1.0);
}

TEST(SwipeFilterViewTest, a_tab_asks_and_the_pages_move_only_after_the_answer) {
    SwipeHarness h(Shade::red);
    h.answer = false;
    QTest::mouseClick(h.view->tab(2), Qt::LeftButton);
    EXPECT_EQ(h.asked, QList<Shade>{Shade::blue});
    EXPECT_FALSE(h.view->pageMotion().isAnimating());
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 0.0);

    QTest::mouseClick(h.view->tab(0), Qt::LeftButton);
    EXPECT_EQ(h.asked.size(), 2) << "the selected tab asks too";

    // The late answer, given by the test in place of the callback. The move from page 0 to page 2
    // passes position 1.0, where a request for green would show up as a third entry.
    h.view->update(h.config(Shade::blue, false));
    EXPECT_TRUE(h.view->pageMotion().isAnimating());
    h.finishPageMove();
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 2.0);
    EXPECT_EQ(h.asked.size(), 2) << "moving past the middle page on the caller's behalf asks nothing";
}

TEST(SwipeFilterViewTest, a_locked_view_ignores_drags_but_follows_tabs) {
    SwipeHarness h(Shade::red, true);
    h.drag(320, 40);
    EXPECT_TRUE(h.asked.isEmpty());
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 0.0);
    QTest::mouseClick(h.view->tab(1), Qt::LeftButton);
    h.finishPageMove();
    // The lock stops the drag but not the request from a tab, and the answer moves the pages
    // although it carries the lock as well.
    EXPECT_EQ(h.asked, QList<Shade>{Shade::green});
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 1.0);
}

TEST(SwipeFilterViewTest, a_selection_outside_the_filters_shows_the_first_page_without_a_tab) {
    SwipeHarness h(Shade::grey);
    EXPECT_DOUBLE_EQ(h.view->pagePosition(), 0.0);
    // No tab stands for grey, so -1 means that none is highlighted, although page 0 is showing.
    EXPECT_EQ(h.view->highlightedTab(), -1);
    EXPECT_TRUE(h.asked.isEmpty());
    // Checks where the page widget really is, beside the position the view reports.
    EXPECT_EQ(h.view->page(0)->x(), 0);
}

TEST(SwipeFilterViewTest, gallery_of_the_strip) {
    for (const test::KitLook& look : test::kKitLooks) {
        test::ScopedKitLook scoped(look);
        SwipeFilterConfig<int> config{
            .filters = {0, 1, 2, 3, 4, 5},
            .selected = 2,
            .labelOf = [](const int& i) {
                // at() needs an index within the list, so each filter value must have a label
                // here.
                return QStringList{"All", "图片", "Audio & video", "文档", "Archive", "Other"}.at(i);
            },
            .onChanged = [](const int&) {},
            .builder = [](const int& i) { return new QLabel(QStringLiteral("page %1").arg(i)); },
        };
        auto canvas = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SwipeFilterView<int>(config));
        canvas->resize(420, 120);
        canvas->show();
        test::frames(2);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("swipe_filter_strip_") + QLatin1String(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
