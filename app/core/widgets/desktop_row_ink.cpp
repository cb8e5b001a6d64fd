/*
 * Draws a list row's response to pointer, selection and focus. The row wraps its child in a
 * highlight widget and hands that to InkResponse as content. Ink state changes and selection meet
 * in updateHighlight(), which folds them into the highlight's one hovered flag, while focus is
 * passed straight through. Each flag asks for a repaint when it flips, and painting reads both.
 */
#include "app/core/widgets/desktop_row_ink.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/theme_follow.h"
#include "app/framework/widgets/pointer.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace ostrel {

DesktopRowHighlight::DesktopRowHighlight(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
    repaintOnThemeChange(this);
}

void DesktopRowHighlight::setHovered(bool hovered) {
    if (hovered == m_hovered) return;
    m_hovered = hovered;
    update();
}

void DesktopRowHighlight::setFocused(bool focused) {
    if (focused == m_focused) return;
    m_focused = focused;
    update();
}

void DesktopRowHighlight::paintEvent(QPaintEvent*) {
    if (!m_hovered && !m_focused) return;
    const AppPalette palette = ThemeContext::instance().palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kInsetX, kInsetY, -kInsetX, -kInsetY);
    if (m_hovered) {
        QPainterPath fill;
        fill.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(fill, palette.hoverFill);
    }
    if (m_focused) {
        // The stroke sits inside the box, as a border does.
        const qreal half = kFocusWidth / 2;
        painter.setPen(QPen(palette.accent, kFocusWidth));
        painter.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so moving the path in by 0.75 and cutting the radius to
        // 7.25 puts the stroke's outer edge on the edge of the fill.
        painter.drawRoundedRect(box.adjusted(half, half, -half, -half), kRadius - half, kRadius - half);
    }
}

DesktopRowInk::DesktopRowInk(Scheduler& scheduler, InkCallbacks callbacks, QWidget* child, QWidget* parent)
    : InkResponse(scheduler, std::move(callbacks), new DesktopRowHighlight(child), parent) {
    m_highlight = static_cast<DesktopRowHighlight*>(content());
    pointer::setClickCursor(this, tappable());
    connect(this, &InkResponse::inkStateChanged, this, &DesktopRowInk::updateHighlight);
}

void DesktopRowInk::setSelected(bool selected) {
    m_selected = selected;
    updateHighlight();
}

void DesktopRowInk::setFocused(bool focused) { m_highlight->setFocused(focused); }

// tappable() gates hovering alone: a selected row without callbacks is still filled, and a hovered
// one without them is not.
void DesktopRowInk::updateHighlight() { m_highlight->setHovered((hovered() && tappable()) || m_selected); }

}  // namespace ostrel
