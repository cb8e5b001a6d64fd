/*
 * Fills the whole widget with the theme's canvas colour, which is read at paint time, so a theme
 * change only has to request a repaint.
 */
#include "app/features/settings/presentation/settings_page.h"

#include "app/core/theme/theme_context.h"

#include <QPainter>

namespace ostrel {

SettingsPage::SettingsPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("settingsPage"));
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, [this] { update(); });
}

void SettingsPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ThemeContext::instance().palette().canvas);
}

}  // namespace ostrel
