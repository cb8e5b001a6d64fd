/*
 * Covers the path from a palette to what the user interface shows: the prebuilt themes, the widget
 * colours derived from a palette, the context that holds the current theme and text scale, the
 * system bar style and the avatar decoration. The context is reached through a static accessor and
 * also sets application-wide defaults, so its test first brings it to a known state and restores
 * that at the end. The other tests only read values and depend on no order.
 */
#include "app/core/theme/app_decorations.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/system_chrome.h"
#include "app/core/theme/theme_context.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

namespace ostrel {
namespace {

TEST(AppTheme, the_four_themes_are_built_once_with_their_mode_and_palette) {
    struct Case {
        const char* name;
        // The getters return a reference to a shared pointer, which lets the loop call one twice
        // and compare the objects behind it.
        const std::shared_ptr<const AppTheme>& (*get)();
        Brightness brightness;
    };
    const Case cases[] = {
        {"light", &AppTheme::light, Brightness::light},
        {"dark", &AppTheme::dark, Brightness::dark},
        {"desktopLight", &AppTheme::desktopLightTheme, Brightness::light},
        {"desktopDark", &AppTheme::desktopDarkTheme, Brightness::dark},
    };
    for (const Case& c : cases) {
        const auto& theme = c.get();
        ASSERT_TRUE(theme) << c.name;
        // A second call must yield the very same object, not an equal theme built again.
        EXPECT_EQ(c.get().get(), theme.get()) << c.name;
        EXPECT_EQ(theme->brightness, c.brightness) << c.name;
        EXPECT_EQ(theme->palette, AppPalette::of(c.brightness)) << c.name;
        EXPECT_EQ(theme->toolbarHeight, 44.0);
        EXPECT_EQ(theme->navigationBarHeight, 52.0);
        EXPECT_FALSE(theme->navigationBarShowsLabels);
        EXPECT_EQ(theme->inputBorderWidth, 1.0);
        EXPECT_EQ(theme->inputFocusedBorderWidth, 2.0);
    }
}

TEST(AppTheme, stock_widget_colours_come_from_the_palette) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const AppPalette& p = AppPalette::of(brightness);
        // Gives the link role a colour that differs from the accent, so the check of
        // QPalette::Link below can tell which of the two roles was used.
        const auto theme = AppTheme::create(brightness, p.copyWith({.link = QColor(1, 2, 3)}));
        const QPalette& colors = theme->colors;
        EXPECT_EQ(colors.color(QPalette::Highlight), p.accent);
        EXPECT_EQ(colors.color(QPalette::HighlightedText), QColor(Qt::white));
        EXPECT_EQ(colors.color(QPalette::Window), p.canvas);
        EXPECT_EQ(colors.color(QPalette::Base), p.surface);
        EXPECT_EQ(colors.color(QPalette::Text), p.textPrimary);
        // The app's own links are in the accent; the palette's link colour is message content's.
        EXPECT_EQ(colors.color(QPalette::Link), p.accent);
        // Disabled text is a separate colour group in QPalette and has to be set on its own, here
        // from the tertiary text role.
        EXPECT_EQ(colors.color(QPalette::Disabled, QPalette::Text), p.textTertiary);
    }
}

TEST(ThemeContext, notifies_on_real_changes_and_installs_the_application_defaults) {
    ThemeContext& context = ThemeContext::instance();
    context.setTheme(AppTheme::desktopLightTheme());
    context.setTextScaler(TextScaler());
    // Created after the two setters above, so changes made while reaching the starting state are
    // not counted.
    QSignalSpy changed(&context, &ThemeContext::changed);

    context.setTheme(AppTheme::desktopDarkTheme());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(context.brightness(), Brightness::dark);
    EXPECT_EQ(context.palette(), AppPalette::dark());
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), AppPalette::dark().canvas);

    // Neither the theme already in use nor null may emit the signal or replace the current theme,
    // so the count stays at 1.
    context.setTheme(AppTheme::desktopDarkTheme());
    context.setTheme(nullptr);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(context.theme(), AppTheme::desktopDarkTheme());

    context.setTextScaler(TextScaler::linear(0.875));
    EXPECT_EQ(changed.count(), 2);
    // 15 logical pixels × 0.875 = 13.125, and × 0.75 (72 points over 96 dpi) = 9.84375 pt. The
    // fraction must not be rounded away.
    EXPECT_DOUBLE_EQ(context.font(AppTextStyles::bodyMedium()).pointSizeF(), 15 * 0.875 * 0.75);
    EXPECT_EQ(QGuiApplication::font().families(), AppTextStyles::fontFamilies());

    applySystemChromeForBrightness(Brightness::dark);
    // The style applied by the call above is read back from the context; dark mode asks for light
    // icons.
    EXPECT_EQ(context.systemOverlayStyle().iconBrightness, Brightness::light);

    // Puts back the light desktop theme and the default scaler, since the context outlives this
    // test.
    context.setTheme(AppTheme::desktopLightTheme());
    context.setTextScaler(TextScaler());
}

TEST(SystemChrome, bars_are_transparent_with_icons_contrasting_the_mode) {
    const SystemOverlayStyle light = systemOverlayStyleForBrightness(Brightness::light);
    const SystemOverlayStyle dark = systemOverlayStyleForBrightness(Brightness::dark);
    // iconBrightness describes the icons themselves, not the background, hence the opposite of the
    // mode.
    EXPECT_EQ(light.iconBrightness, Brightness::dark);
    EXPECT_EQ(dark.iconBrightness, Brightness::light);
    for (const SystemOverlayStyle& style : {light, dark}) {
        EXPECT_EQ(style.statusBarColor.alpha(), 0);
        EXPECT_EQ(style.navigationBarColor.alpha(), 0);
    }
}

TEST(AppDecorations, avatar_circle_uses_the_avatar_roles) {
    const CircleDecoration circle = AppDecorations::avatarCircle(AppPalette::dark());
    EXPECT_EQ(circle.fill, AppPalette::dark().avatarFill);
    EXPECT_EQ(circle.borderColor, AppPalette::dark().avatarRing);
    EXPECT_EQ(circle.borderWidth, 1.0);
    // Pins only that the shadow is blurred; its exact radius may change without breaking the test.
    EXPECT_GT(circle.shadow.blurRadius, 0.0);
}

}  // namespace
}  // namespace ostrel
