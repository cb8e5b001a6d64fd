#include "app/framework/widgets/cover_sizing.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

long coverTargetPx(double devicePixelRatio, double logicalSize) {
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
    return std::lround(logicalSize * ratio);
}

QSize coverDecodeSize(int width, int height, int targetPx, double maxLongSideFactor) {
    if (width <= 0 || height <= 0) return QSize(width, height);
    const int shortSide = std::min(width, height);
    const int longSide = std::max(width, height);
    // A short side already at the target is not scaled, but the long-side cap still applies, so a
    // thin panorama is not decoded at full length.
    double scale = shortSide <= targetPx ? 1.0 : double(targetPx) / shortSide;
    const double longCap = targetPx * maxLongSideFactor;
    if (longSide * scale > longCap) scale = longCap / longSide;
    if (scale >= 1.0) return QSize(width, height);
    return QSize(std::max(1, int(std::lround(width * scale))), std::max(1, int(std::lround(height * scale))));
}

}  // namespace ostrel
