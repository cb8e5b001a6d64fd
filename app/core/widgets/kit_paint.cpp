/*
 * Paints a decorated box from back to front: shadows, then the fill, then the border, so the fill
 * hides the part of a shadow that lies under an opaque box. A shadow is approximated by a stack of
 * translucent rounded rectangles of growing size. The margin helper reads the same shadow list, so
 * a widget can reserve room before it paints. Nothing is kept between calls.
 */
#include "app/core/widgets/kit_paint.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace ostrel {

QColor withOpacity(QColor color, qreal opacity) {
    color.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return color;
}

void paintBoxDecoration(QPainter& painter, const QRectF& rect, const KitBoxDecoration& decoration) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const BoxShadow& shadow : decoration.shadows) {
        // A blur drawn as stacked rings: each step outwards adds a thinner layer, which reads as
        // a soft falloff at the small opacities the kit uses.
        const QRectF base = rect.translated(shadow.offset);
        // At least one layer, so the divisions by steps stay defined at a blur of 0. A blur of 12
        // gives 12 layers, each with a twelfth of the shadow's alpha.
        const int steps = std::max(1, static_cast<int>(std::ceil(shadow.blurRadius)));
        const qreal layerAlpha = shadow.color.alphaF() / steps;
        for (int i = 0; i < steps; ++i) {
            // Runs from minus half the blur to just under plus half: for a blur of 12, from -6 at
            // i = 0 to 5 at i = 11. The layers overlap most in the middle, so the shadow is
            // densest there.
            const qreal spread = shadow.blurRadius * (static_cast<qreal>(i) / steps) - shadow.blurRadius / 2;
            const QRectF layer = base.adjusted(-spread, -spread, spread, spread);
            QColor color = shadow.color;
            color.setAlphaF(layerAlpha);
            painter.setBrush(color);
            const qreal radius = std::max<qreal>(0, decoration.radius + spread);
            painter.drawRoundedRect(layer, radius, radius);
        }
    }
    QPainterPath shape;
    shape.addRoundedRect(rect, decoration.radius, decoration.radius);
    painter.fillPath(shape, decoration.color);
    if (decoration.borderWidth > 0 && decoration.borderColor.alpha() > 0) {
        // A pen is centred on its path, so moving in by half the width keeps the stroke inside
        // rect. Width 2 and radius 10 give an inset of 1 and a path radius of 9.
        const qreal inset = decoration.borderWidth / 2;
        painter.setPen(QPen(decoration.borderColor, decoration.borderWidth));
        painter.setBrush(Qt::NoBrush);
        const qreal radius = std::max<qreal>(0, decoration.radius - inset);
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    }
    painter.restore();
}

// Takes the largest result over the shadows, not their sum: a blur of 12 offset by (0, 4) needs
// 16. Without shadows the margin is 0.
qreal shadowExtent(const KitBoxDecoration& decoration) {
    qreal extent = 0;
    for (const BoxShadow& shadow : decoration.shadows)
        extent = std::max(extent, shadow.blurRadius + std::max(std::abs(shadow.offset.x()), std::abs(shadow.offset.y())));
    return extent;
}

}  // namespace ostrel
