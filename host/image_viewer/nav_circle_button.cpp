/*
 * Draws a flat round button by itself, without the style's frame. Enter and leave events set a
 * hover flag and request a repaint, and painting picks the disc's opacity from that flag.
 */
#include "host/image_viewer/nav_circle_button.h"

#include <QPainter>

namespace ostrel::host {

NavCircleButton::NavCircleButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(36, 36);
    setIconSize(QSize(17, 17));
    // A click leaves the keyboard focus, and so the arrow keys, where they were.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    // Hidden explicitly, so showing the parent does not reveal it; it needs its own show call.
    hide();
}

void NavCircleButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    m_hovered = true;
    update();
}

void NavCircleButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    m_hovered = false;
    update();
}

void NavCircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, m_hovered ? 115 : 71));
    painter.drawEllipse(QRectF(rect()));
    const QRect target((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2, iconSize().width(),
                       iconSize().height());
    icon().paint(&painter, target);
}

}  // namespace ostrel::host
