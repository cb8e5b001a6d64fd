/*
 * Draws the composer's icons as thin vector strokes and wraps them in small widgets. Shapes are
 * written as fractions of the box width, which GlyphGrid turns into painter coordinates, so one
 * set of numbers serves every size. The widgets hold size, colours and, for the ring, progress;
 * their setters store a value and request a repaint, and the paint event hands the stored state to
 * the free paint functions. While no fraction is known, a looping animation drives those repaints
 * and supplies the ring's angle.
 */
#include "app/features/chat/presentation/composer_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

QPen composerGlyphStroke(const QColor& color, qreal s) {
    return QPen(color, s / 16.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

/// Points given as fractions of the box's width, from its top-left corner.
struct GlyphGrid {
    QPointF origin;
    qreal s;
    // Both axes scale by the width, so a box that is not square does not stretch the shape. In a
    // 24 wide box at (0, 0), at(0.5, 0.5) is (12, 12).
    QPointF at(qreal x, qreal y) const { return origin + QPointF(x * s, y * s); }
    qreal len(qreal fraction) const { return fraction * s; }
};

/// What a zero-length line with a round cap is: a filled dot as wide as the stroke. Drawn as a
/// disc because the stroker leaves zero-length lines out at some widths.
void drawComposerGlyphDot(QPainter& painter, const QPointF& point) {
    // The dot takes its size and colour from the painter's current pen, so the glyph stroke must
    // be set first. In a 24 wide box the pen is 1.5 wide and the radius 0.75. The pen is copied
    // because setPen below replaces it.
    const QPen pen = painter.pen();
    const qreal radius = pen.widthF() / 2;
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(pen.color());
    painter.drawEllipse(point, radius, radius);
    painter.restore();
}

void paintGlyphCorner(QPainter& painter, const GlyphGrid& grid, qreal x, qreal y) {
    const qreal arm = 0.26;
    const qreal dx = x < 0.5 ? arm : -arm;
    const qreal dy = y < 0.5 ? arm : -arm;
    QPainterPath path;
    path.moveTo(grid.at(x + dx, y));
    path.lineTo(grid.at(x, y));
    path.lineTo(grid.at(x, y + dy));
    painter.drawPath(path);
}

}  // namespace

void paintComposerGlyph(QPainter& painter, ComposerGlyphKind kind, const QRectF& box, const QColor& color) {
    const GlyphGrid grid{box.topLeft(), box.width()};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(composerGlyphStroke(color, grid.s));
    // Without this, a brush left by the caller would fill the polygons, circles and even the open
    // paths.
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case ComposerGlyphKind::bolt: {
        // The outline maps onto itself under a half turn about the centre, so move a point
        // together with its opposite, such as (0.60, 0.13) and (0.40, 0.87).
        const QPolygonF bolt{grid.at(0.60, 0.13), grid.at(0.28, 0.58), grid.at(0.45, 0.58),
                             grid.at(0.40, 0.87), grid.at(0.72, 0.42), grid.at(0.55, 0.42)};
        painter.drawPolygon(bolt);
        break;
    }
    case ComposerGlyphKind::emoji: {
        painter.drawEllipse(grid.at(0.5, 0.5), grid.len(0.38), grid.len(0.38));
        drawComposerGlyphDot(painter, grid.at(0.365, 0.42));
        drawComposerGlyphDot(painter, grid.at(0.635, 0.42));
        QPainterPath smile;
        smile.moveTo(grid.at(0.34, 0.575));
        // The curve goes only halfway to its control point: the lowest part of the smile is at
        // 0.635, not 0.695.
        smile.quadTo(grid.at(0.5, 0.695), grid.at(0.66, 0.575));
        painter.drawPath(smile);
        break;
    }
    case ComposerGlyphKind::plus:
        painter.drawEllipse(grid.at(0.5, 0.5), grid.len(0.38), grid.len(0.38));
        painter.drawLine(grid.at(0.33, 0.5), grid.at(0.67, 0.5));
        painter.drawLine(grid.at(0.5, 0.33), grid.at(0.5, 0.67));
        break;
    case ComposerGlyphKind::screenshot:
        for (const QPointF& corner : {QPointF(0.15, 0.15), QPointF(0.85, 0.15), QPointF(0.15, 0.85), QPointF(0.85, 0.85)})
            paintGlyphCorner(painter, grid, corner.x(), corner.y());
        break;
    case ComposerGlyphKind::image: {
        const QRectF frame(grid.at(0.15, 0.20), grid.at(0.85, 0.80));
        painter.drawRoundedRect(frame, grid.len(0.09), grid.len(0.09));
        QPainterPath mountain;
        mountain.moveTo(grid.at(0.23, 0.67));
        mountain.lineTo(grid.at(0.41, 0.49));
        mountain.lineTo(grid.at(0.68, 0.67));
        painter.drawPath(mountain);
        drawComposerGlyphDot(painter, grid.at(0.30, 0.35));
        break;
    }
    case ComposerGlyphKind::file: {
        const QPolygonF page{grid.at(0.20, 0.12), grid.at(0.58, 0.12), grid.at(0.80, 0.34), grid.at(0.80, 0.88),
                             grid.at(0.20, 0.88)};
        painter.drawPolygon(page);
        QPainterPath fold;
        // The fold starts and ends on the ends of the page's cut corner, so these points must
        // change together.
        fold.moveTo(grid.at(0.58, 0.12));
        fold.lineTo(grid.at(0.58, 0.34));
        fold.lineTo(grid.at(0.80, 0.34));
        painter.drawPath(fold);
        break;
    }
    }
    painter.restore();
}

void paintComposerZipRing(QPainter& painter, const QRectF& box, const QColor& color, const QColor& trackColor,
                          std::optional<qreal> fraction, qreal spin) {
    const GlyphGrid grid{box.topLeft(), box.width()};
    const qreal radius = grid.len(0.38);
    // Same centre and radius as the circle of the plus glyph, so the two line up when boxes match.
    const QRectF circle(grid.at(0.5, 0.5) - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(composerGlyphStroke(trackColor, grid.s));
    painter.drawEllipse(circle);
    // Angles in turns, clockwise from the top; Qt counts degrees counter-clockwise from 3 o'clock.
    const qreal startTurns = fraction ? 0.0 : spin;
    // A fraction of 0.25 sweeps from 90 to 0 degrees, ending at 3 o'clock. Without a fraction, a
    // spin of 0.5 starts at the bottom and ends at 9 o'clock. At fraction 0 just the track shows.
    const qreal sweepTurns = fraction ? std::clamp(*fraction, 0.0, 1.0) : 0.25;
    if (sweepTurns > 0) {
        painter.setPen(composerGlyphStroke(color, grid.s));
        QPainterPath arc;
        const qreal startDegrees = 90.0 - startTurns * 360.0;
        // Moves to the arc's start first; otherwise arcTo would add a line from the path's origin.
        arc.arcMoveTo(circle, startDegrees);
        arc.arcTo(circle, startDegrees, -sweepTurns * 360.0);
        painter.drawPath(arc);
    }
    painter.restore();
}

ComposerGlyph::ComposerGlyph(ComposerGlyphKind kind, qreal size, const QColor& color, QWidget* parent)
    : QWidget(parent), m_kind(kind), m_size(size), m_color(color) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(sizeHint());
}

QSize ComposerGlyph::sizeHint() const {
    // Rounds up so that a fractional size is not cut off: 17.5 gives an 18 pixel widget.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void ComposerGlyph::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    update();
}

void ComposerGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintComposerGlyph(painter, m_kind, QRectF(0, 0, m_size, m_size), m_color);
}

ComposerZipProgressGlyph::ComposerZipProgressGlyph(qreal size, const QColor& color, const QColor& trackColor,
                                                   std::optional<qreal> fraction, QWidget* parent)
    : QWidget(parent), m_size(size), m_color(color), m_trackColor(trackColor) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kBox, kBox);
    m_spin.setStartValue(0.0);
    m_spin.setEndValue(1.0);
    m_spin.setDuration(static_cast<int>(kTurn.count()));
    // Loops until stopped. The end values 0 and 1 are the same angle, so the wrap does not show.
    m_spin.setLoopCount(-1);
    connect(&m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    m_fraction = fraction;
    if (!fraction) m_spin.start();
}

void ComposerZipProgressGlyph::setFraction(std::optional<qreal> fraction) {
    // No fraction and 0.0 count as different: the first spins, the second shows a bare track.
    if (fraction == m_fraction) return;
    m_fraction = fraction;
    // The spin runs only while there is no fraction to show.
    if (fraction) m_spin.stop();
    else if (m_spin.state() != QAbstractAnimation::Running) m_spin.start();
    update();
}

void ComposerZipProgressGlyph::setColors(const QColor& color, const QColor& trackColor) {
    if (color == m_color && trackColor == m_trackColor) return;
    m_color = color;
    m_trackColor = trackColor;
    update();
}

void ComposerZipProgressGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centres the ring: size 18 leaves 3 on each side of the 24 box. A size above 24 would be
    // clipped by the widget.
    const QRectF ring((kBox - m_size) / 2, (kBox - m_size) / 2, m_size, m_size);
    paintComposerZipRing(painter, ring, m_color, m_trackColor, m_fraction, m_spin.currentValue().toReal());
}

}  // namespace ostrel
