/*
 * Labels, icons and divider lines get their colours looked up in ThemeContext, the label by
 * copying them into a stock QLabel after each change, the icon and the divider by reading them
 * inside paintEvent.
 */
#include "app/core/widgets/themed_parts.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/widgets/theme_follow.h"

#include <QLabel>
#include <QPainter>

namespace ostrel {

QLabel* makeThemedLabel(const QString& text, const AppTextStyle& style, QColor AppPalette::*role,
                        Qt::Alignment alignment, bool wrap, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(alignment);
    label->setWordWrap(wrap);
    // Keeps QLabel from detecting markup: a text such as "<b>" is shown letter by letter.
    label->setTextFormat(Qt::PlainText);
    // Style and role are captured by value because the function runs again long after the caller's
    // arguments are gone.
    followTheme(label, [label, style, role] {
        const ThemeContext& theme = ThemeContext::instance();
        label->setFont(theme.font(style));
        QPalette colours = label->palette();
        colours.setColor(QPalette::WindowText, theme.palette().*role);
        label->setPalette(colours);
    });
    return label;
}

ThemedIcon::ThemedIcon(int codePoint, int size, QColor AppPalette::*role, QWidget* parent)
    : QWidget(parent), m_codePoint(codePoint), m_size(size), m_role(role) {
    setFixedSize(size, size);
    // Lets presses through to the widget underneath, so an icon placed on a button does not
    // swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    repaintOnThemeChange(this);
}

QColor ThemedIcon::color() const { return ThemeContext::instance().palette().*m_role; }

void ThemedIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcons::paint(painter, QRectF(rect()), m_codePoint, color());
}

ThemedDivider::ThemedDivider(int indent, QWidget* parent) : QWidget(parent), m_indent(indent) {
    setFixedHeight(1);
    repaintOnThemeChange(this);
}

void ThemedDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ThemeContext::instance().palette().divider, 0.5));
    // The line is centred in the 1-high widget: at 0.5 thick it covers 0.25 to 0.75 and is not
    // clipped.
    painter.drawLine(QPointF(m_indent, 0.5), QPointF(width(), 0.5));
}

}  // namespace ostrel
