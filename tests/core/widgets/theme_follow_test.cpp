/*
 * Checks that a callback and a repaint tied to the theme run on each change made here, and that
 * the callback stops once its widget is deleted. Everything goes through the one shared
 * ThemeContext, so the test starts from a known theme and puts theme and text scale back at the
 * end.
 */
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "tests/support/ui_helpers.h"

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

class PaintCounter : public QWidget {
public:
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(ThemeFollow, widgets_follow_every_theme_change_while_they_live) {
    ThemeContext& context = ThemeContext::instance();
    context.setTheme(AppTheme::light());
    int applied = 0;
    auto* follower = new QWidget;
    followTheme(follower, [&applied] { ++applied; });
    EXPECT_EQ(applied, 1) << "applied at once";

    PaintCounter painted;
    painted.resize(40, 20);
    repaintOnThemeChange(&painted);
    painted.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&painted));
    test::frames(2);
    // Taken after the window is exposed and has settled, so first paints are not mistaken for a
    // repaint caused by the theme.
    const int before = painted.paints;

    // A chat colour scheme changes roles the toolkit's palette does not carry: Qt sees no change
    // of its own, so only following the theme repaints.
    context.setTheme(AppTheme::create(Brightness::light, AppPalette::light().copyWith({.bubbleOutgoing = QColor(0x33, 0x66, 0x99)})));
    EXPECT_EQ(applied, 2);
    ASSERT_TRUE(test::waitUntil([&] { return painted.paints > before; }, std::chrono::seconds(5)));

    // Only the follower goes; its counter is a local of the test, so a late call would still be
    // counted.
    delete follower;
    context.setTextScaler(TextScaler::linear(1.2));
    EXPECT_EQ(applied, 2) << "nothing runs for a widget that is gone";
    context.setTextScaler({});
    context.setTheme(AppTheme::light());
}

}  // namespace
}  // namespace ostrel
