/*
 * Paints a small icon-only tool button whose rounded highlight follows the pointer. The enter and
 * leave events set m_highlighted, setDark picks the highlight's colour, and each change asks for a
 * repaint that paintEvent draws from this state.
 */
#include "host/image_viewer/hover_pill_button.h"

#include <QPainter>
#include <QStyleOptionToolButton>

namespace ostrel::host {

HoverPillButton::HoverPillButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(30, 24);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setIconSize(QSize(16, 16));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
}

void HoverPillButton::setDark(bool dark) {
    m_dark = dark;
    update();
}

void HoverPillButton::enterEvent(QEnterEvent* event) {
    QToolButton::enterEvent(event);
    // A disabled button never lights up, though leaveEvent still clears a highlight that was on
    // before it was disabled.
    if (!isEnabled()) return;
    m_highlighted = true;
    update();
}

void HoverPillButton::leaveEvent(QEvent* event) {
    QToolButton::leaveEvent(event);
    m_highlighted = false;
    update();
}

void HoverPillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_highlighted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_dark ? QColor(255, 255, 255, 33) : QColor(0, 0, 0, 23));
        painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    // Centres the icon: 16 × 16 in 30 × 24 starts at (7, 4).
    const QRect target((width() - iconSize().width()) / 2, (height() - iconSize().height()) / 2, iconSize().width(),
                       iconSize().height());
    icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

}  // namespace ostrel::host
