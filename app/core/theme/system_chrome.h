#pragma once

#include "app/core/theme/brightness.h"

#include <QColor>

namespace ostrel {

/// How the system's own bars around the window are drawn: transparent, with icons that contrast
/// with the app's brightness.
struct SystemOverlayStyle {
    QColor statusBarColor;
    QColor navigationBarColor;
    /// Brightness of the bars' icons: dark over a light app, light over a dark one.
    Brightness iconBrightness = Brightness::dark;

    bool operator==(const SystemOverlayStyle&) const = default;
};

SystemOverlayStyle systemOverlayStyleForBrightness(Brightness brightness);

/// Makes the style of `brightness` the current system chrome (ThemeContext::systemOverlayStyle).
/// A Linux desktop window has no system bars drawn over it, so nothing else changes; the window's
/// own title bar follows the brightness through the window service.
void applySystemChromeForBrightness(Brightness brightness);

}  // namespace ostrel
