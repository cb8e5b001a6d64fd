/*
 * Computes popover rectangles by choosing a left edge from the anchor, then clamping the box into
 * its area.
 */
#include "app/framework/widgets/popover_placement.h"

#include <algorithm>

namespace ostrel {

QRectF keepInside(QRectF box, const QRectF& bounds, qreal margin) {
    const QRectF area = bounds.adjusted(margin, margin, -margin, -margin);
    // With bounds from 0 to 100, margin 8 and width 30, a left edge of 90 becomes 62. The outer
    // max makes the left edge win.
    box.moveLeft(std::max(area.left(), std::min(box.left(), area.right() - box.width())));
    box.moveTop(std::max(area.top(), std::min(box.top(), area.bottom() - box.height())));
    return box;
}

QRectF placePopover(const QRectF& anchor, const QSizeF& size, const QRectF& bounds, PopoverSide side) {
    qreal x = anchor.left();
    if (side == PopoverSide::roomier) {
        const qreal roomLeft = anchor.left() - bounds.left();
        const qreal roomRight = bounds.right() - anchor.right();
        if (roomLeft > roomRight) x = anchor.right() - size.width();
    }
    return keepInside(QRectF(QPointF(x, anchor.top()), size), bounds);
}

}  // namespace ostrel
