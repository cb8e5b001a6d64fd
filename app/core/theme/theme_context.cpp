/*
 * Holds the current theme, text scale and bar style behind one shared change signal. Each setter
 * drops an unchanged value, stores a new one and signals last, so listeners read the new state;
 * theme and scale changes refresh the application defaults in between.
 */
#include "app/core/theme/theme_context.h"

#include <QGuiApplication>

namespace ostrel {

ThemeContext::ThemeContext()
    : theme_(AppTheme::desktopLightTheme()), systemOverlayStyle_(systemOverlayStyleForBrightness(Brightness::light)) {}

ThemeContext& ThemeContext::instance() {
    // Never destroyed: widgets may still read the theme while the application shuts down.
    static ThemeContext* context = new ThemeContext();
    return *context;
}

void ThemeContext::setTheme(std::shared_ptr<const AppTheme> theme) {
    if (!theme || theme == theme_) return;
    theme_ = std::move(theme);
    applyApplicationDefaults();
    Q_EMIT changed();
}

void ThemeContext::setTextScaler(const TextScaler& scaler) {
    if (scaler == textScaler_) return;
    textScaler_ = scaler;
    applyApplicationDefaults();
    Q_EMIT changed();
}

void ThemeContext::setSystemOverlayStyle(const SystemOverlayStyle& style) {
    if (style == systemOverlayStyle_) return;
    systemOverlayStyle_ = style;
    Q_EMIT changed();
}

void ThemeContext::applyApplicationDefaults() const {
    // Before the application object exists, the new state is stored but no defaults are installed.
    if (!qGuiApp) return;
    QGuiApplication::setPalette(theme_->colors);
    QGuiApplication::setFont(theme_->baseTextStyle.font(textScaler_));
}

}  // namespace ostrel
