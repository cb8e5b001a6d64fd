#pragma once

#include "app/core/theme/color/quantizer_result.h"

#include <span>

namespace ostrel::color {

/// Weighted k-means in CIELAB: each distinct colour is one point weighted by how many pixels
/// carry it, so the cost follows the number of colours rather than of pixels. Distances between
/// centres prune the search (a centre at least twice as far from the current one as the point
/// cannot be closer), and points move only when that brings them noticeably closer. Alpha is
/// ignored.
class QuantizerWsmeans {
public:
    /// Refines `startingClusters` (at most `maxColors` of them are used; with none, the first
    /// distinct colours start) and answers each non-empty cluster's colour with its pixel count.
    static QuantizerResult quantize(std::span<const Argb> pixels, std::span<const Argb> startingClusters,
                                    int maxColors);
};

}  // namespace ostrel::color
