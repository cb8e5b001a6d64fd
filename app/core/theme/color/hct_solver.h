#pragma once

#include "app/core/theme/color/color_utils.h"

namespace ostrel::color {

/// The sRGB colour of CAM16 hue `hue` and L* `lstar` whose chroma is `chroma`, or, when no
/// displayable colour reaches that chroma, the most chromatic displayable one of that hue and
/// L*. Hue is an angle in degrees (any value; it is folded into [0, 360)).
Argb solveHct(double hue, double chroma, double lstar);

}  // namespace ostrel::color
