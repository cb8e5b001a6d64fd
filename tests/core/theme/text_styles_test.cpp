/*
 * Checks the type scale, the fonts made from it, and the scaling of text and of the layout that
 * depends on it. A text style holds logical sizes, and a scaler is applied only when a font or
 * line height is asked for. Scalers are wrapped in a fixed order, the system's first, then the
 * screen density, then the user's choice. The layout helper goes the other way and divides the
 * density back out to recover the system's part.
 */
#include "app/core/theme/app_layout.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/text_scaler.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(AppTextStyles, type_scale_matches_the_design) {
    struct Case {
        const char* name;
        const AppTextStyle& style;
        qreal size;
        qreal height;
        int weight;
        qreal letterSpacing;
    };
    const Case cases[] = {
        {"displayLarge", AppTextStyles::displayLarge(), 28, 1.14, 600, -0.5},
        {"titleLarge", AppTextStyles::titleLarge(), 20, 1.2, 600, -0.25},
        {"titleMedium", AppTextStyles::titleMedium(), 17, 1.29, 500, -0.1},
        {"bodyLarge", AppTextStyles::bodyLarge(), 17, 1.47, 400, 0},
        {"bodyMedium", AppTextStyles::bodyMedium(), 15, 1.5, 400, 0},
        {"bodySmall", AppTextStyles::bodySmall(), 13, 1.38, 400, 0},
        {"labelSmall", AppTextStyles::labelSmall(), 11, 1.27, 500, 0.1},
        {"labelXs", AppTextStyles::labelXs(), 10, 1.0, 500, 0.2},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(c.style.size, c.size) << c.name;
        EXPECT_DOUBLE_EQ(c.style.height, c.height) << c.name;
        EXPECT_EQ(c.style.weight, c.weight) << c.name;
        EXPECT_DOUBLE_EQ(c.style.letterSpacing, c.letterSpacing) << c.name;
        // An invalid QColor stands for "no colour set": the scale fixes the shape of the text and
        // leaves its colour open.
        EXPECT_FALSE(c.style.color.isValid()) << c.name;
    }
}

TEST(AppTextStyles, font_carries_families_weight_spacing_and_the_scaled_size) {
    const QStringList families{"Noto Sans", "Noto Sans CJK SC", "Noto Color Emoji"};
    EXPECT_EQ(AppTextStyles::fontFamilies(), families);

    const TextScaler scaler = TextScaler::linear(0.95);
    const QFont font = AppTextStyles::titleLarge().font(scaler);
    EXPECT_EQ(font.families(), families);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    // Absolute spacing makes the -0.25 below a distance; with percentage spacing the same number
    // would mean something else.
    EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
    EXPECT_DOUBLE_EQ(font.letterSpacing(), -0.25);
    // 20 logical pixels × 0.95 = 19 px, at 96 dpi 14.25 pt: the fraction survives.
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 14.25);

    // Line height is size × height × scale: 15 × 1.5 = 22.5, and doubled 45.
    EXPECT_DOUBLE_EQ(AppTextStyles::bodyMedium().lineHeight(), 22.5);
    EXPECT_DOUBLE_EQ(AppTextStyles::bodyMedium().lineHeight(TextScaler::linear(2.0)), 45.0);
}

TEST(AppTextStyles, copy_with_changes_only_what_is_given) {
    const AppTextStyle base = AppTextStyles::bodySmall();
    const AppTextStyle copy = base.copyWith({.weight = 600, .color = QColor(Qt::red)});
    EXPECT_EQ(copy.weight, 600);
    EXPECT_EQ(copy.color, QColor(Qt::red));
    // Undoing the two changes must give the base again, which shows that no other field was
    // touched. An invalid colour passed here counts as given and clears the red, so it must not be
    // treated as left out.
    EXPECT_EQ(copy.copyWith({.weight = base.weight, .color = QColor()}), base);
}

TEST(TextScale, wrappers_compose_density_and_user_scale) {
    struct Case {
        qreal devicePixelRatio;
        qreal userScale;
        qreal factor;
    };
    // The density factor switches at a pixel ratio of exactly 1.25: 1.24 still gives 0.95, while
    // 1.25 gives 0.875.
    const Case cases[] = {
        {1.0, 1.0, 0.95},
        {1.24, 1.0, 0.95},
        {1.25, 1.0, 0.875},
        {2.0, 1.0, 0.875},
        {1.0, 1.2, 0.95 * 1.2},
        {2.0, 0.8, 0.875 * 0.8},
    };
    const TextScaler os = TextScaler::linear(1.1);
    for (const Case& c : cases) {
        const TextScaler scaler = UserFontScale::apply(DesktopDensityScale::apply(os, c.devicePixelRatio), c.userScale);
        // For the last case 10 × 1.1 × 0.875 × 0.8 = 7.7. The tolerance allows for products
        // rounded in a different order.
        EXPECT_NEAR(scaler.scale(10.0), 10.0 * 1.1 * c.factor, 1e-9) << c.devicePixelRatio << " " << c.userScale;
    }
    // A user scale of 1 must leave a scaler that compares equal to the one passed in.
    EXPECT_EQ(UserFontScale::apply(os, 1.0), os);
}

TEST(AppLayout, os_text_scale_takes_the_density_back_out_and_never_drops_below_one) {
    struct Case {
        TextScaler scaler;
        qreal devicePixelRatio;
        qreal osScale;
        qreal pinnedHeight;
    };
    // In the second case the wrapper makes 1.3 × 0.875 = 1.1375, and dividing by 0.875 returns
    // 1.3. In the last, 0.5 / 0.95 is about 0.53 and is raised to 1.
    const Case cases[] = {
        // A plain scaler on a high-density screen: 1 / 0.875.
        {TextScaler::linear(1.0), 2.0, 1.0 / 0.875, 78.0629},
        // Under the density wrapper the system's own 1.3 comes back out.
        {DesktopDensityScale::apply(TextScaler::linear(1.3), 2.0), 2.0, 1.3, 84.732},
        {DesktopDensityScale::apply(TextScaler::linear(1.0), 1.0), 1.0, 1.0, 72.0},
        // A shrinking scale counts as 1.
        {TextScaler::linear(0.5), 1.0, 1.0, 72.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(AppLayout::desktopOsTextScale(c.scaler, c.devicePixelRatio), c.osScale, 1e-9);
        EXPECT_NEAR(AppLayout::pinnedCardHeight(c.scaler, c.devicePixelRatio), c.pinnedHeight, 1e-3);
    }
    EXPECT_EQ(AppLayout::topChromeOverlayInset, 0.0);
}

}  // namespace
}  // namespace ostrel
