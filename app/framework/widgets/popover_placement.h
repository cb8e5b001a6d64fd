#pragma once

// Where popovers and menus open, as pure functions of the anchor, the popover's size and the
// area they must stay in (all in one coordinate system).
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace ostrel {

/// Popovers keep this far from the edges of their area.
inline constexpr qreal kPopoverScreenMargin = 8.0;

enum class PopoverSide {
    /// The popover's left edge at the anchor's left edge: it opens to the right.
    right,
    /// Towards the side with more room: right of the anchor's left edge, or with its right edge
    /// at the anchor's right edge when there is more room on the left.
    roomier,
};

/// The popover's rectangle below `anchor`'s top edge (a point is an anchor of no size; a button
/// passes the line under it), horizontally by `side`, then moved back inside `bounds` less the
/// margin (its top-left wins when it is larger than the area).
QRectF placePopover(const QRectF& anchor, const QSizeF& size, const QRectF& bounds,
                    PopoverSide side = PopoverSide::right);

/// `box` moved by the least amount that keeps it inside `bounds` less `margin`.
QRectF keepInside(QRectF box, const QRectF& bounds, qreal margin = kPopoverScreenMargin);

}  // namespace ostrel
