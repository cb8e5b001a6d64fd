/*
 * Wraps an AppPalette and its brightness into shared, read-only themes and translates the app's
 * colour roles into a QPalette for standard Qt widgets. Each accessor builds its theme through
 * create() on first use and then hands out the same pointer.
 */
#include "app/core/theme/app_theme.h"

namespace ostrel {

namespace {

// Roles not set here keep what a default-constructed QPalette gives them.
QPalette colorsFor(const AppPalette& p) {
    QPalette colors;
    // setColor without a group writes the active, inactive and disabled groups at once.
    auto set = [&colors](QPalette::ColorRole role, const QColor& color) { colors.setColor(role, color); };
    set(QPalette::Window, p.canvas);
    set(QPalette::WindowText, p.textPrimary);
    set(QPalette::Base, p.surface);
    set(QPalette::AlternateBase, p.surfaceMuted);
    set(QPalette::Text, p.textPrimary);
    set(QPalette::PlaceholderText, p.inputHint);
    set(QPalette::Button, p.surfaceMuted);
    set(QPalette::ButtonText, p.textPrimary);
    set(QPalette::BrightText, p.onAccent);
    set(QPalette::Highlight, p.accent);
    set(QPalette::HighlightedText, p.onAccent);
    // Links of the app's own pages are in the accent: the palette's link colour is for message
    // content, which a chat colour scheme recolours with the bubbles.
    set(QPalette::Link, p.accent);
    set(QPalette::LinkVisited, p.accent);
    set(QPalette::ToolTipBase, p.snackBackground);
    set(QPalette::ToolTipText, p.snackText);
    set(QPalette::Light, p.surface);
    set(QPalette::Midlight, p.border);
    set(QPalette::Mid, p.borderStrong);
    set(QPalette::Dark, p.textTertiary);
    set(QPalette::Shadow, p.shadowMedium);
    // Disabled text is dimmed in a second pass, which must stay after the calls above: they would
    // overwrite these entries with the normal text colour.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        colors.setColor(QPalette::Disabled, role, p.textTertiary);
    }
    return colors;
}

}  // namespace

// The theme is filled while still mutable and becomes const through the return type, so holders of
// the pointer can share it without changing it.
std::shared_ptr<const AppTheme> AppTheme::create(Brightness brightness, const AppPalette& palette) {
    auto theme = std::make_shared<AppTheme>();
    theme->brightness = brightness;
    theme->palette = palette;
    theme->colors = colorsFor(palette);
    return theme;
}

const std::shared_ptr<const AppTheme>& AppTheme::light() {
    static const auto theme = create(Brightness::light, AppPalette::light());
    return theme;
}

const std::shared_ptr<const AppTheme>& AppTheme::dark() {
    static const auto theme = create(Brightness::dark, AppPalette::dark());
    return theme;
}

// Made from the same inputs as light() but as an object of its own, so comparing the two pointers
// finds them different although their colours match. The dark pair behaves alike.
const std::shared_ptr<const AppTheme>& AppTheme::desktopLightTheme() {
    static const auto theme = create(Brightness::light, AppPalette::light());
    return theme;
}

const std::shared_ptr<const AppTheme>& AppTheme::desktopDarkTheme() {
    static const auto theme = create(Brightness::dark, AppPalette::dark());
    return theme;
}

}  // namespace ostrel
