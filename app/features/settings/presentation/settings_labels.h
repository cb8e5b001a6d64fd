#pragma once

// Themed text for the settings pages built from plain labels.
#include "app/core/theme/app_palette.h"

#include <functional>

class QLabel;
class QWidget;

namespace ostrel {

struct AppTextStyle;

/// A word-wrapped label in `style` and the palette colour `role`, following the theme.
QLabel* settingsLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role, bool bold = false);

/// A fixed vertical gap.
QWidget* settingsGap(int height);

/// Opens the page `makePage` builds on the nested navigator `from` shows in (nothing without one);
/// `taskName` names the push in the log should it fail.
void pushSettingsPage(QWidget* from, const std::function<QWidget*()>& makePage, const QString& taskName);

/// Keeps the title of the sheet `page` shows in, in the current language: `title` is read again
/// when the language changes while `page` is the sheet's shown page.
void followSheetTitle(QWidget* page, std::function<QString()> title);

}  // namespace ostrel
