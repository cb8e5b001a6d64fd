#pragma once

// Painting helpers the kit's widgets share: colour blending and box decorations with soft shadows.
#include "app/core/theme/app_decorations.h"

#include <QColor>
#include <QList>
#include <QRectF>

class QPainter;

namespace ostrel {

/// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

/// A rounded box with an optional border and shadows below it.
struct KitBoxDecoration {
    QColor color;
    qreal radius = 0;
    QColor borderColor = Qt::transparent;
    qreal borderWidth = 0;
    QList<BoxShadow> shadows;

    bool operator==(const KitBoxDecoration&) const = default;
};

/// Paints the shadows, the fill and the border of `decoration` for a box at `rect`. Shadows are
/// soft to `blurRadius` outside their offset box.
void paintBoxDecoration(QPainter& painter, const QRectF& rect, const KitBoxDecoration& decoration);

/// The margin a box needs around it so its shadows are not clipped.
qreal shadowExtent(const KitBoxDecoration& decoration);

}  // namespace ostrel
