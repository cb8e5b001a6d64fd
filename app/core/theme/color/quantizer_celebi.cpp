/*
 * Chains two quantisers over the same pixels: the box means from the first become the starting
 * clusters that the second refines and counts.
 */
#include "app/core/theme/color/quantizer_celebi.h"

#include "app/core/theme/color/quantizer_wsmeans.h"
#include "app/core/theme/color/quantizer_wu.h"

namespace ostrel::color {

QuantizerResult quantizeCelebi(std::span<const Argb> pixels, int maxColors) {
    const std::vector<Argb> starting = QuantizerWu::quantize(pixels, maxColors);
    return QuantizerWsmeans::quantize(pixels, starting, maxColors);
}

}  // namespace ostrel::color
