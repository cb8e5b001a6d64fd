#pragma once

#include "app/core/theme/color/quantizer_result.h"

#include <span>

namespace ostrel::color {

/// The image quantiser of the colour tools, after M. E. Celebi (2011): Wu's quantiser picks the
/// starting colours, weighted k-means in CIELAB refines them. At most `maxColors` colours, each
/// with the number of pixels it stands for. Alpha is ignored.
QuantizerResult quantizeCelebi(std::span<const Argb> pixels, int maxColors);

}  // namespace ostrel::color
