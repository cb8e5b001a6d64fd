/*
 * Paints a shrinking pie for the time left and shows it in a fixed-size widget. CountdownPie holds
 * a CountdownPiePainter by value: setPainter swaps it and asks for a frame when it differs, and
 * paintEvent hands it the widget's painter and rect.
 */
#include "app/features/agent/presentation/countdown_pie_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace ostrel {

namespace {

constexpr qreal kPieDiscOpacity = 0.18;

}  // namespace

void CountdownPiePainter::paint(QPainter& painter, const QRectF& area) const {
    const qreal radius = std::min(area.width(), area.height()) / 2;
    if (radius <= 0) return;
    const QRectF disc(area.center().x() - radius, area.center().y() - radius, 2 * radius, 2 * radius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor faint = colour;
    // Scales the colour's own alpha, so a colour at 0.5 gives a disc at 0.09.
    faint.setAlphaF(colour.alphaF() * kPieDiscOpacity);
    painter.setBrush(faint);
    painter.drawEllipse(disc);
    const qreal swept = std::clamp(fraction, 0.0, 1.0);
    if (swept > 0) {
        QPainterPath sector;
        sector.moveTo(disc.center());
        // Qt angles run counter-clockwise from three o'clock: start at twelve and sweep clockwise.
        sector.arcTo(disc, 90.0, -360.0 * swept);
        sector.closeSubpath();
        painter.setBrush(colour);
        painter.drawPath(sector);
    }
    painter.restore();
}

CountdownPie::CountdownPie(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void CountdownPie::setPainter(const CountdownPiePainter& painter) {
    // Compared before the assignment; afterwards the two would be equal and no repaint would
    // follow.
    const bool changed = painter.shouldRepaint(m_painter);
    m_painter = painter;
    if (changed) update();
}

void CountdownPie::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_painter.paint(painter, QRectF(rect()));
}

}  // namespace ostrel
