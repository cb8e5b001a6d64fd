/*
 * Draws the lock glyph from strokes scaled to the requested side and shows it in a widget that
 * caches the result. Plain variants go straight to the painter, while the slashed one is composed
 * in a separate layer first. The widget redraws its cache after a change of look, size or pixel
 * ratio, and otherwise copies it.
 */
#include "app/features/chat/presentation/encryption/encryption_glyph.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ostrel {

namespace {

// All coordinates are fractions of the side. The plus reaches 0.96 and the pen adds half its
// width, 0.0375, so the round caps end at 0.9975, just inside the square.
void paintLockStrokes(QPainter& painter, qreal s, EncryptionGlyphVariant variant, const QPen& pen) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(QPointF(0.2 * s, 0.44 * s), QPointF(0.8 * s, 0.9 * s)), 0.14 * s, 0.14 * s);

    const bool lifted = variant == EncryptionGlyphVariant::open;
    const qreal top = (lifted ? 0.24 : 0.27) * s;
    // For the open lock the right leg stops above the body: at side 48 it ends at 14.4 while the
    // body starts at 21.12. A closed shackle runs down to the body's edge.
    const qreal end = (lifted ? 0.3 : 0.44) * s;
    const qreal radius = 0.165 * s;
    QPainterPath shackle(QPointF(0.335 * s, 0.44 * s));
    shackle.lineTo(0.335 * s, top);
    // Clockwise over the top from the left leg to the right one: a half circle centred between them.
    shackle.arcTo(QRectF(0.5 * s - radius, top - radius, 2 * radius, 2 * radius), 180, -180);
    shackle.lineTo(0.665 * s, end);
    painter.drawPath(shackle);

    if (variant == EncryptionGlyphVariant::addable) {
        painter.drawLine(QPointF(0.76 * s, 0.14 * s), QPointF(0.96 * s, 0.14 * s));
        painter.drawLine(QPointF(0.86 * s, 0.04 * s), QPointF(0.86 * s, 0.24 * s));
    }
}

}  // namespace

void paintEncryptionGlyph(QPainter& painter, qreal s, EncryptionGlyphVariant variant, const QColor& color) {
    QPen pen(color, 0.075 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (variant != EncryptionGlyphVariant::slashed) {
        paintLockStrokes(painter, s, variant, pen);
        painter.restore();
        return;
    }
    // The slash clears a gap through the lock in a layer of its own, so whatever lies under the
    // glyph shows through the gap.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int side = int(std::ceil(s * ratio));
    QImage layer(side, side, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter inner(&layer);
        inner.setRenderHint(QPainter::Antialiasing);
        paintLockStrokes(inner, s, variant, pen);
        const QLineF slash(QPointF(0.1 * s, 0.1 * s), QPointF(0.9 * s, 0.9 * s));
        inner.setCompositionMode(QPainter::CompositionMode_Clear);
        // At side 48 the pen is 3.6 wide and the cleared band 9.36, which leaves a gap of 2.88 on
        // each side of the slash drawn next.
        inner.setPen(QPen(Qt::transparent, 2.6 * pen.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        inner.drawLine(slash);
        inner.setCompositionMode(QPainter::CompositionMode_SourceOver);
        inner.setPen(pen);
        inner.drawLine(slash);
    }
    painter.drawImage(QRectF(0, 0, s, s), layer);
    painter.restore();
}

EncryptionGlyph::EncryptionGlyph(EncryptionGlyphVariant variant, int size, QColor color, QWidget* parent)
    : QWidget(parent), m_variant(variant), m_size(size), m_color(std::move(color)) {
    setFixedSize(size, size);
    // Clicks pass through to the widget beneath, so a button can hold the glyph.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void EncryptionGlyph::setLook(EncryptionGlyphVariant variant, QColor color) {
    if (variant == m_variant && color == m_color) return;
    m_variant = variant;
    m_color = std::move(color);
    // An empty cache is what makes the next paint draw the new look.
    m_cache = QImage();
    update();
}

void EncryptionGlyph::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const qreal side = std::min(width(), height());
    if (m_cache.isNull() || m_cache.devicePixelRatio() != ratio || m_cache.width() != int(std::ceil(side * ratio))) {
        m_cache = QImage(int(std::ceil(side * ratio)), int(std::ceil(side * ratio)), QImage::Format_ARGB32_Premultiplied);
        m_cache.setDevicePixelRatio(ratio);
        m_cache.fill(Qt::transparent);
        QPainter cachePainter(&m_cache);
        paintEncryptionGlyph(cachePainter, side, m_variant, m_color);
        ++m_paintCount;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), m_cache);
}

}  // namespace ostrel
