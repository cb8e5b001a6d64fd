/*
 * Each helper ties a widget to the shared ThemeContext's changed signal with the widget as the
 * connection's context object, so Qt drops the connection when the widget dies and the captured
 * raw pointers are not used afterwards.
 */
#include "app/core/widgets/theme_follow.h"

#include "app/core/theme/theme_context.h"

namespace ostrel {

void followTheme(QWidget* widget, std::function<void()> apply) {
    if (!widget || !apply) return;
    // Has to come before the connection, which moves the function away.
    apply();
    QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, widget, std::move(apply));
}

void repaintOnThemeChange(QWidget* widget) {
    if (!widget) return;
    QObject::connect(&ThemeContext::instance(), &ThemeContext::changed, widget, [widget] {
        widget->updateGeometry();
        widget->update();
    });
}

void fillWithPaletteRole(QWidget* widget, QColor AppPalette::*role) {
    if (!widget) return;
    widget->setAutoFillBackground(true);
    followTheme(widget, [widget, role] {
        QPalette colours = widget->palette();
        colours.setColor(QPalette::Window, ThemeContext::instance().palette().*role);
        widget->setPalette(colours);
    });
}

}  // namespace ostrel
