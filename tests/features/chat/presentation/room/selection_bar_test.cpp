// The selection bar: the cancel label by count and shape (the badge where the translation leaves
// its slot, read out as the shape's words), the actions enabled only with a selection, the
// callbacks, and screenshots of every shape in light and dark, English and Chinese.
#include "app/core/widgets/app_button.h"
#include "app/features/chat/presentation/room/forward_shape_badge.h"
#include "app/features/chat/presentation/room/selection_bar.h"
#include "app/framework/widgets/motion.h"
#include "app/l10n/app_localizations.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Tallies for the bar's three callbacks. The lambdas in makeSelectionBar hold this struct by
// reference, so a test must declare it before the bar; locals are destroyed in reverse order, and
// the bar then goes first.
struct SelectionBarCalls {
    int cancel = 0;
    int forward = 0;
    int remove = 0;
};

std::unique_ptr<SelectionBar> makeSelectionBar(SelectionBarState state, SelectionBarCalls& calls) {
    auto bar = std::make_unique<SelectionBar>(
        state, [&calls] { ++calls.cancel; }, [&calls] { ++calls.forward; }, [&calls] { ++calls.remove; });
    // The width is fixed and the height comes from the bar's own hint. Showing the bar matters to
    // shownCancelLabel: isVisible() on a child is false until its ancestors are shown, which would
    // drop the trailing label.
    bar->resize(520, bar->sizeHint().height());
    bar->show();
    return bar;
}

/// The cancel label as read on screen, the badge as "[shape words]".
QString shownCancelLabel(const SelectionBar& bar) {
    QString text = bar.cancelBefore()->text();
    // The badge is a picture, so its accessible name stands in for it; the square brackets mark
    // where it sits between the two text labels.
    if (bar.badge()) text += QStringLiteral("[") + bar.badge()->accessibleName() + QStringLiteral("]");
    // Text left in a hidden trailing label must not count, hence the visibility check and not a
    // check for empty text.
    if (bar.cancelAfter()->isVisible()) text += bar.cancelAfter()->text();
    return text;
}

// One bar goes through the cases in turn, so the table also covers the moves between states: the
// badge first appears at the fourth case and then swaps glyphs. In {2, 4, markdownWithAttachments}
// the 2 selected messages give the number in the label and the 4 attachments go into the badge's
// words.
TEST(SelectionBarTest, the_cancel_label_counts_and_shows_the_shape_in_its_slot) {
    struct Case {
        SelectionBarState state;
        const char* label;
        std::optional<ForwardGlyph> glyph;
    };
    const Case cases[] = {
        {{0, 0, BatchForwardShape::single}, "Cancel", std::nullopt},
        {{0, 0, BatchForwardShape::markdown}, "Cancel", std::nullopt},
        {{1, 0, BatchForwardShape::single}, "Cancel (1)", std::nullopt},
        {{3, 0, BatchForwardShape::markdown}, "Cancel ([Forward as md]3)", ForwardGlyph::mdPage},
        {{2, 4, BatchForwardShape::markdownWithAttachments}, "Cancel ([Forward md + 4]2)", ForwardGlyph::mdWithClip},
        {{2, 5, BatchForwardShape::attachmentsOnly}, "Cancel ([Forward 5 items]2)", ForwardGlyph::attachmentStack},
        {{4, 12, BatchForwardShape::zipped}, "Cancel ([Forward md + zip (12 items)]4)", ForwardGlyph::zipPage},
    };
    // This setting is not tied to the bar and outlives the test, so the last line turns it off
    // again.
    motion::setReducedMotion(true);
    SelectionBarCalls calls;
    auto bar = makeSelectionBar({}, calls);
    for (const Case& c : cases) {
        bar->setState(c.state);
        // A state change may leave a glyph fade running. Jumping to kFadeMs puts the fade at its
        // end without waiting in real time, so the checks below read the new glyph.
        if (bar->badge() && bar->badge()->switcher()->transition())
            bar->badge()->switcher()->transition()->setCurrentTime(ForwardShapeBadge::kFadeMs);
        EXPECT_EQ(shownCancelLabel(*bar), QString::fromUtf8(c.label));
        // Fatal on purpose: the block below dereferences the badge whenever a glyph is expected.
        ASSERT_EQ(bar->badge() != nullptr, c.glyph.has_value()) << c.label;
        if (c.glyph) {
            ASSERT_TRUE(bar->badge()->glyph()) << c.label;
            EXPECT_EQ(bar->badge()->glyph()->glyph(), *c.glyph) << c.label;
            EXPECT_EQ(bar->badge()->size(), QSize(20, 20));
        }
    }
    // The whole button reads as one phrase with the shape's words where the badge is.
    bar->setState({3, 0, BatchForwardShape::markdown});
    // The three pieces are joined with spaces here, "Cancel (" + "Forward as md" + "3)", so the
    // spoken name has gaps inside the brackets that the text on screen does not.
    EXPECT_EQ(bar->cancelButton()->accessibleName(), "Cancel ( Forward as md 3)");
    // Going back to a plain state must also take the badge's words out of the spoken name.
    bar->setState({1, 0, BatchForwardShape::single});
    EXPECT_EQ(bar->cancelButton()->accessibleName(), "Cancel (1)");
    motion::setReducedMotion(false);
}

TEST(SelectionBarTest, a_language_with_full_width_brackets_splits_at_the_same_slot) {
    // The look is set before the bar is built so that the bar takes its texts from it. Index 2 has
    // to remain a Chinese look, because the expected strings below are literals.
    test::ScopedKitLook chinese(test::kKitLooks[2]);
    SelectionBarCalls calls;
    auto bar = makeSelectionBar({3, 0, BatchForwardShape::markdown}, calls);
    EXPECT_EQ(bar->cancelBefore()->text(), QStringLiteral("取消（"));
    EXPECT_EQ(bar->cancelAfter()->text(), QStringLiteral("3）"));
    ASSERT_TRUE(bar->badge());
    EXPECT_EQ(bar->badge()->accessibleName(), activeAppLocalizations().chatForwardAsMarkdown());
}

TEST(SelectionBarTest, forward_and_delete_act_only_with_a_selection) {
    SelectionBarCalls calls;
    auto bar = makeSelectionBar({}, calls);
    EXPECT_FALSE(bar->forwardButton()->isEnabled());
    EXPECT_FALSE(bar->deleteButton()->isEnabled());
    // Qt does not pass mouse clicks to a disabled widget, so neither callback should run. The
    // counters only go up, so a sum of 0 means that both are 0.
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
    EXPECT_EQ(calls.forward + calls.remove, 0);

    bar->setState({2, 0, BatchForwardShape::markdown});
    EXPECT_GE(bar->forwardButton()->width(), 64);
    EXPECT_GE(bar->forwardButton()->height(), 44);
    QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
    QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
    // A click on the label or the badge is a click on cancel.
    QTest::mouseClick(bar->cancelButton(), Qt::LeftButton, {}, bar->cancelButton()->rect().center());
    EXPECT_EQ(calls.forward, 1);
    EXPECT_EQ(calls.remove, 1);
    EXPECT_EQ(calls.cancel, 1);
    // The whole label fits the cancel button.
    const QRect label = bar->cancelAfter()->geometry().translated(bar->cancelAfter()->parentWidget()->pos());
    // The trailing label's geometry is relative to its parent, so the parent's position was added
    // to bring it into the button's coordinates. It is the last piece of the label, so a label too
    // long for the button would show up here first.
    EXPECT_TRUE(bar->cancelButton()->rect().contains(label));
}

TEST(SelectionBarTest, gallery_of_every_shape) {
    const SelectionBarState states[] = {
        {0, 0, BatchForwardShape::single},
        {1, 0, BatchForwardShape::single},
        {3, 0, BatchForwardShape::markdown},
        {2, 4, BatchForwardShape::markdownWithAttachments},
        {2, 5, BatchForwardShape::attachmentsOnly},
        {4, 12, BatchForwardShape::zipped},
    };
    motion::setReducedMotion(true);
    for (const test::KitLook& look : test::kKitLooks) {
        // Scoped to one pass of the loop and declared before the canvas, so the widgets are built
        // under this look and destroyed before it is undone.
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* column = new QVBoxLayout(canvas.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        SelectionBarCalls calls;
        for (const SelectionBarState& state : states) {
            // The canvas owns the bars through the parent argument. Forward and delete get empty
            // callbacks, which is enough here because nothing is clicked.
            auto* bar = new SelectionBar(state, [&calls] { ++calls.cancel; }, {}, {}, canvas.get());
            column->addWidget(bar);
        }
        // Taken after the bars are in the layout, so the hint covers their full height.
        canvas->resize(480, canvas->sizeHint().height());
        canvas->show();
        test::frames(2);
        // The search is recursive and so finds the badges nested inside the bars. Any fade still
        // running is moved to its end, which keeps half-faded glyphs out of the picture.
        for (ForwardShapeBadge* badge : canvas->findChildren<ForwardShapeBadge*>())
            if (badge->switcher()->transition()) badge->switcher()->transition()->setCurrentTime(ForwardShapeBadge::kFadeMs);
        // The look's suffix keeps the pictures of different looks apart; an empty result counts as
        // a failed save.
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("selection_bar_%1").arg(QLatin1String(look.suffix))).isEmpty());
    }
    motion::setReducedMotion(false);
}

}  // namespace
}  // namespace ostrel
