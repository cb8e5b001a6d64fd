#pragma once

// How a kit widget keeps up with the theme: it reads ThemeContext when it paints or measures, and
// these helpers bring it back whenever the theme, the brightness or the text scale changes.
#include "app/core/theme/app_palette.h"

#include <QWidget>
#include <functional>

namespace ostrel {

/// Runs `apply` now and after every change of ThemeContext, for as long as `widget` lives: for
/// widgets that copy colours and fonts into children (labels, stock widgets).
void followTheme(QWidget* widget, std::function<void()> apply);

/// Repaints and re-measures `widget` after every change of ThemeContext: for widgets that read the
/// theme in paintEvent and sizeHint.
void repaintOnThemeChange(QWidget* widget);

/// Fills `widget`'s background with the palette colour `role`, following the theme.
void fillWithPaletteRole(QWidget* widget, QColor AppPalette::*role);

}  // namespace ostrel
