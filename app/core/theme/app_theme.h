#pragma once

#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_text_styles.h"
#include "app/core/theme/brightness.h"

#include <QColor>
#include <QPalette>
#include <memory>

namespace ostrel {

/// Everything a page needs to draw itself in one brightness: the palette, the colour scheme the
/// stock Qt widgets use, the base text style and the few component measures the app fixes.
/// Themes are shared immutable values; compare them by pointer to tell whether a theme changed.
struct AppTheme {
    Brightness brightness = Brightness::light;
    AppPalette palette;
    /// Stock widgets' colours: accent as highlight with white text on it, the mode's surfaces
    /// and text colours.
    QPalette colors;
    /// Text of stock widgets and of anything that does not pick an AppTextStyles style.
    AppTextStyle baseTextStyle;

    qreal toolbarHeight = 44.0;
    qreal toolbarElevation = 0.0;
    QColor toolbarSurfaceTint = Qt::transparent;
    qreal navigationBarHeight = 52.0;
    bool navigationBarShowsLabels = false;
    /// Inputs are outlined: a 1-pixel border, 2 pixels while focused.
    qreal inputBorderWidth = 1.0;
    qreal inputFocusedBorderWidth = 2.0;

    /// A theme of `brightness` drawing with `palette` (used for chat colour schemes, which
    /// override a few palette roles).
    static std::shared_ptr<const AppTheme> create(Brightness brightness, const AppPalette& palette);

    /// The four built-in themes, each built once.
    static const std::shared_ptr<const AppTheme>& light();
    static const std::shared_ptr<const AppTheme>& dark();
    static const std::shared_ptr<const AppTheme>& desktopLightTheme();
    static const std::shared_ptr<const AppTheme>& desktopDarkTheme();
};

}  // namespace ostrel
