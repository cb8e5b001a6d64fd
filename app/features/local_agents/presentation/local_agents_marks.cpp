/*
 * Draws a small monitor in a fixed square widget; the setters repaint only on a real change, and
 * `paintEvent` hands the widget's state to the static `paint`, which needs no widget and can draw
 * into a box of any painter.
 */
#include "app/features/local_agents/presentation/local_agents_marks.h"

#include "app/core/theme/theme_context.h"

#include <QPainter>

namespace ostrel {

LocalAgentsMark::LocalAgentsMark(bool filled, int size, const QColor& colour, QWidget* parent)
    : QWidget(parent), m_filled(filled), m_colour(colour) {
    setFixedSize(size, size);
    // Clicks pass through to the widget beneath, so the mark can sit on something clickable.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LocalAgentsMark::setFilled(bool filled) {
    if (m_filled == filled) return;
    m_filled = filled;
    update();
}

void LocalAgentsMark::setColour(const QColor& colour) {
    if (m_colour == colour) return;
    m_colour = colour;
    update();
}

void LocalAgentsMark::paint(QPainter& painter, const QRectF& box, bool filled, const QColor& colour) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    const QPen stroke(colour, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    // The outline's 2-unit pen straddles this edge and reaches from 1.75 to 22.25 across; the
    // filled screen has no pen and ends at 2.75 and 21.25.
    const QRectF screen(2.75, 3.75, 18.5, 12.5);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    } else {
        painter.setPen(stroke);
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(screen, 2.4, 2.4);
    // Set again because the filled branch removed the pen, which would leave the stand and foot
    // undrawn.
    painter.setPen(stroke);
    painter.drawLine(QPointF(12, 16.25), QPointF(12, 18.9));
    painter.drawLine(QPointF(8.25, 20), QPointF(15.75, 20));
    painter.restore();
}

void LocalAgentsMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), m_filled, m_colour);
}

}  // namespace ostrel
