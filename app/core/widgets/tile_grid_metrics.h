#pragma once

#include <QtGlobal>

namespace ostrel {

/// How a row of launcher tiles sits in its width: the padding on each side and each tile's width.
struct TileGridMetrics {
    qreal sidePadding = 0;
    qreal tileWidth = 0;
    bool operator==(const TileGridMetrics&) const = default;
};

/// Sizes `columns` tiles (a 56-wide icon each, 12 apart) to `availableWidth`. Stretched, the
/// first and last icons stay at `sidePadding` and the tiles widen to share the rest; when that
/// would push the padding below zero, the tiles share the whole width instead. Unstretched (or a
/// single column), tiles are 76 wide and the padding gives 10 back to them.
TileGridMetrics solveTileGrid(int columns, bool stretch, qreal availableWidth, qreal sidePadding);

}  // namespace ostrel
