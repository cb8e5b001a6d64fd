#pragma once

#include "app/core/theme/color/color_utils.h"

#include <span>
#include <vector>

namespace ostrel::color {

/// Xiaolin Wu's colour quantiser (Graphics Gems II, 1991): splits the RGB cube, sampled at 5 bits
/// per channel, into boxes along the planes that most reduce the colour variance, and answers
/// the mean colour of each box. Fast and deterministic, but coarse; it seeds the k-means pass of
/// quantizeCelebi. Alpha is ignored.
class QuantizerWu {
public:
    /// At most `maxColors` colours (fewer when the pixels have fewer distinct colours), in the
    /// order the boxes were cut.
    static std::vector<Argb> quantize(std::span<const Argb> pixels, int maxColors);
};

}  // namespace ostrel::color
