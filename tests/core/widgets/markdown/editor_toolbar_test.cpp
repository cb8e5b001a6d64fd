// The editor toolbar: enabled and disabled buttons, the inline row's cursors and tooltips, and the
// floating bar that scrolls its actions while the trailing button stays put.
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/markdown/editor_toolbar.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/support/ui_helpers.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Builds toolbars from one sample list, clicks them and reads a counter to learn which actions
// ran. The list starts with a working button, one without an action and a divider, then adds
// `count` working ones, so the tests can rely on index 0 being live and index 1 inert. The
// callbacks refer to the caller's counter, which must outlive the toolbar. The gallery paints both
// variants in each look and checks only that a snapshot was saved.
QList<EditorAction> sampleActions(int& taps, int count = 4) {
    QList<EditorAction> actions{{0xF0261, QStringLiteral("Undo"), [&taps] { ++taps; }},
                                {0xF0300, QStringLiteral("Redo"), {}},
                                EditorAction::divider()};
    const int icons[] = {0xF0301, 0xF0302, 0xF0303, 0xF0304, 0xF0305, 0xF0306, 0xE3C8};
    for (int i = 0; i < count; ++i) {
        actions.append({icons[i % 7], QStringLiteral("Action %1").arg(i), [&taps] { ++taps; }});
    }
    return actions;
}

TEST(EditorToolbar, a_button_without_an_action_is_tertiary_and_inert) {
    int taps = 0;
    for (EditorToolbarVariant variant : {EditorToolbarVariant::inlined, EditorToolbarVariant::floating}) {
        EditorToolbar toolbar(sampleActions(taps), variant);
        toolbar.show();
        const QList<EditorToolbarButton*> buttons = toolbar.buttons();
        // Undo, Redo and the four default actions make six; the list itself has seven entries.
        ASSERT_EQ(buttons.size(), 6) << "the divider is no button";
        const int side = variant == EditorToolbarVariant::inlined ? 32 : 40;
        EXPECT_EQ(buttons[0]->size(), QSize(side, side));
        const AppPalette palette = ThemeContext::instance().palette();
        EXPECT_EQ(buttons[0]->iconColor(), palette.textPrimary);
        EXPECT_EQ(buttons[1]->iconColor(), palette.textTertiary);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        EXPECT_EQ(taps, 0);
        QTest::mouseClick(buttons[0], Qt::LeftButton);
        EXPECT_EQ(taps, 1);
        // Both variants share this counter, so it returns to zero before the next one expects an
        // untouched count.
        taps = 0;
        EXPECT_EQ(buttons[1]->accessibleName(), QStringLiteral("Redo"));
        const bool inlined = variant == EditorToolbarVariant::inlined;
        EXPECT_EQ(buttons[0]->toolTip(), inlined ? QStringLiteral("Undo") : QString());
        if (inlined) {
            EXPECT_EQ(buttons[0]->cursor().shape(), Qt::PointingHandCursor);
            EXPECT_EQ(buttons[1]->cursor().shape(), Qt::ArrowCursor);
        }
    }
}

TEST(EditorToolbar, the_floating_bar_scrolls_and_keeps_its_trailing_button) {
    int taps = 0;
    // Adds ten where the sample actions add one, so a total of 10 shows that this button alone
    // ran.
    const EditorAction hide{0xF0307, QStringLiteral("Hide keyboard"), [&taps] { taps += 10; }};
    EditorToolbar floating(sampleActions(taps, 12), EditorToolbarVariant::floating, hide);
    // Twelve actions plus Undo and Redo are 14 buttons of 40 pixels, at least 560 in all, so they
    // can't fit in 320.
    floating.resize(320, floating.sizeHint().height());
    floating.show();
    test::frames(1);
    ASSERT_TRUE(floating.strip());
    QScrollBar* bar = floating.strip()->horizontalScrollBar();
    EXPECT_GT(bar->maximum(), 0) << "more actions than fit";
    // Scrolled to the far end, the trailing button must still lie within the bar, with its right
    // edge at 308 or less.
    bar->setValue(bar->maximum());
    ASSERT_TRUE(floating.trailingButton());
    EXPECT_TRUE(floating.trailingButton()->isVisible());
    EXPECT_LE(floating.trailingButton()->geometry().right(), floating.width() - 12);
    QTest::mouseClick(floating.trailingButton(), Qt::LeftButton);
    EXPECT_EQ(taps, 10);

    EditorToolbar inlined(sampleActions(taps), EditorToolbarVariant::inlined, hide);
    // The inline variant is handed the same trailing action but shows no button for it, and has no
    // scrolling strip.
    EXPECT_FALSE(inlined.trailingButton());
    EXPECT_FALSE(inlined.strip());
}

TEST(EditorToolbar, gallery) {
    int taps = 0;
    for (const test::KitLook& look : test::kKitLooks) {
        // The look comes before the canvas, whose background is read from the palette in force
        // when it is made.
        test::ScopedKitLook scoped(look);
        auto canvas = test::makeKitCanvas();
        auto* layout = new QVBoxLayout(canvas.get());
        layout->addWidget(new EditorToolbar(sampleActions(taps, 7), EditorToolbarVariant::inlined));
        layout->addWidget(new EditorToolbar(sampleActions(taps, 7), EditorToolbarVariant::floating,
                                            EditorAction{0xF0307, QStringLiteral("Hide keyboard"), [] {}}));
        canvas->resize(480, layout->sizeHint().height());
        canvas->show();
        test::frames(1);
        EXPECT_FALSE(test::saveSnapshot(*canvas, QStringLiteral("editor_toolbar_%1").arg(look.suffix)).isEmpty());
    }
}

}  // namespace
}  // namespace ostrel
