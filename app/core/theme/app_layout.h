#pragma once

#include "app/core/theme/text_scaler.h"

namespace ostrel {

/// Layout measures that follow the text scale.
struct AppLayout {
    /// Height of window chrome drawn over the content; the desktop window keeps its chrome apart.
    static constexpr qreal topChromeOverlayInset = 0.0;

    /// The system's own text scale under `textScaler`: the density factor of this pixel ratio is
    /// taken back out. Never below 1.0.
    static qreal desktopOsTextScale(const TextScaler& textScaler, qreal devicePixelRatio);

    /// Height of the pinned-message card, which grows with the system text scale.
    static qreal pinnedCardHeight(const TextScaler& textScaler, qreal devicePixelRatio);
};

}  // namespace ostrel
