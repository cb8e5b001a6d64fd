/*
 * Works out a row's side padding and tile width from where its icons should sit, taking each icon
 * as centred in its tile.
 */
#include "app/core/widgets/tile_grid_metrics.h"

#include <algorithm>

namespace ostrel {

namespace {
constexpr qreal kTileIcon = 56;
constexpr qreal kTileGap = 12;
constexpr qreal kLooseTileWidth = 76;
}  // namespace

TileGridMetrics solveTileGrid(int columns, bool stretch, qreal availableWidth, qreal sidePadding) {
    // Also keeps the division by columns - 1 below from dividing by zero.
    if (columns <= 1 || !stretch) return {std::max<qreal>(0, sidePadding - 10), kLooseTileWidth};
    // The distance between neighbouring icons. For 4 columns, 360 wide and 20 padding it is (360 -
    // 40 - 56) / 3 = 88, which gives tiles of 76 and a padding of 20 - 10 = 10.
    const qreal pitch = (availableWidth - 2 * sidePadding - kTileIcon) / (columns - 1);
    const qreal tileWidth = std::max(kTileIcon, pitch - kTileGap);
    const qreal padding = sidePadding - (tileWidth - kTileIcon) / 2;
    if (padding >= 0) return {padding, tileWidth};
    // For 4 columns, 400 wide and 8 padding the padding came out near -12.7, so each tile gets
    // (400 - 36) / 4 = 91. The floor of 56 wins in a narrow row, which then needs more than the
    // available width.
    return {0, std::max(kTileIcon, (availableWidth - kTileGap * (columns - 1)) / columns)};
}

}  // namespace ostrel
