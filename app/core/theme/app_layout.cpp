/*
 * Derives layout measures from the text scale; the card height builds on the clamped system scale.
 */
#include "app/core/theme/app_layout.h"

#include <algorithm>

namespace ostrel {

qreal AppLayout::desktopOsTextScale(const TextScaler& textScaler, qreal devicePixelRatio) {
    const qreal scale = textScaler.scale(100.0) / (100.0 * DesktopDensityScale::factorFor(devicePixelRatio));
    return std::max(scale, 1.0);
}

// A system scale of 1.5 gives 0.5 × 42.44 + 72 = 93.22; the floor of 1.0 means the height never
// drops below 72.
qreal AppLayout::pinnedCardHeight(const TextScaler& textScaler, qreal devicePixelRatio) {
    return (desktopOsTextScale(textScaler, devicePixelRatio) - 1.0) * 42.44 + 72.0;
}

}  // namespace ostrel
