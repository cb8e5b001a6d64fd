#pragma once

#include "app/core/theme/color/color_utils.h"

#include <vector>

namespace ostrel::color {

/// One colour a quantiser chose and how many input pixels it stands for.
struct ColorCount {
    Argb argb = 0;
    qint64 count = 0;

    bool operator==(const ColorCount&) const = default;
};

/// A quantiser's palette in the order it produced it; ranking ties keep this order.
using QuantizerResult = std::vector<ColorCount>;

}  // namespace ostrel::color
