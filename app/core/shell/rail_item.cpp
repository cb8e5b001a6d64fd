/*
 * Draws the clickable items of the side rail and turns a full left click into a callback. The base
 * class handles size, tooltip, selection and the mouse, and leaves the drawing to paintIcon, which
 * GlyphRailItem fills in with an icon and a colour. State changes only schedule a repaint, and the
 * palette is read while painting.
 */
#include "app/core/shell/rail_item.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"

#include <QMouseEvent>
#include <QPainter>

namespace ostrel {

RailItem::RailItem(const QString& label, const QString& hint, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_onTap(std::move(onTap)) {
    setFixedSize(kWidth, kHeight);
    setCursor(Qt::PointingHandCursor);
    setLabel(label, hint);
    connect(&ThemeContext::instance(), &ThemeContext::changed, this, qOverload<>(&QWidget::update));
}

void RailItem::setLabel(const QString& label, const QString& hint) {
    setToolTip(hint.isEmpty() ? label : label + QStringLiteral("  ") + hint);
    setAccessibleName(label);
}

void RailItem::setSelected(bool selected) {
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

QRect RailItem::boxRect() const { return {(kWidth - kBox) / 2, (kHeight - kBox) / 2, kBox, kBox}; }

void RailItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Converted to QRectF because its centre is exact: a QRect 40 wide starting at 0 has its
    // centre at 19, the QRectF at 20.
    const QRectF box = boxRect();
    const QRectF icon(box.center().x() - kIcon / 2.0, box.center().y() - kIcon / 2.0, kIcon, kIcon);
    paintIcon(painter, icon);
}

void RailItem::mousePressEvent(QMouseEvent* event) {
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void RailItem::mouseReleaseEvent(QMouseEvent* event) {
    // Sliding off the item before letting go cancels the tap.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // Called last, with the press already cleared, so nothing of the item is used after a callback
    // that removes it.
    if (tapped && m_onTap) m_onTap();
}

GlyphRailItem::GlyphRailItem(int selectedIcon, int unselectedIcon, const QString& label, const QString& hint,
                             std::function<void()> onTap, QWidget* parent)
    : RailItem(label, hint, std::move(onTap), parent), m_selectedIcon(selectedIcon), m_unselectedIcon(unselectedIcon) {}

void GlyphRailItem::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted) return;
    m_highlighted = highlighted;
    update();
}

void GlyphRailItem::paintIcon(QPainter& painter, const QRectF& iconRect) {
    const AppPalette palette = ThemeContext::instance().palette();
    const bool accent = isSelected() || m_highlighted;
    // Selection alone picks the icon, but either state picks the colour: a highlighted, unselected
    // item shows the unselected icon in the accent colour.
    AppIcons::paint(painter, iconRect, isSelected() ? m_selectedIcon : m_unselectedIcon,
                    accent ? palette.accent : palette.textSecondary);
}

}  // namespace ostrel
