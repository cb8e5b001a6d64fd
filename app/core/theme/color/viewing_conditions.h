#pragma once

#include "app/core/theme/color/color_utils.h"

namespace ostrel::color {

/// The surround in which CAM16 judges a colour, with every quantity the model derives from it
/// computed once. The colour tools of the app only ever use standardConditions().
struct ViewingConditions {
    double n = 0;       ///< background luminance relative to white
    double aw = 0;      ///< achromatic response of white
    double nbb = 0;     ///< brightness background induction
    double ncb = 0;     ///< chromatic background induction
    double c = 0;       ///< impact of the surround
    double nc = 0;      ///< chromatic induction of the surround
    Vec3 rgbD{};        ///< per-cone degree-of-adaptation factors
    double fl = 0;      ///< luminance-level adaptation
    double flRoot = 0;  ///< fl^0.25
    double z = 0;       ///< base exponential nonlinearity

    /// `whitePoint` in XYZ (Y = 100); `adaptingLuminance` in cd/m²; `backgroundLstar` the L* of
    /// the surroundings; `surround` 0 (dark) to 2 (average); `discountingIlluminant` when the eye
    /// is fully adapted to the light source.
    static ViewingConditions make(const Vec3& whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround, bool discountingIlluminant);

    /// An sRGB display in an average surround: D65 white, the adapting luminance of a mid-grey
    /// (L* 50) at 200/π cd/m², a mid-grey background.
    static const ViewingConditions& standardConditions();
};

/// CAM16's cone-space matrix (from XYZ) and its inverse.
extern const Matrix3 kXyzToCam16Rgb;
const Matrix3& cam16RgbToXyz();

}  // namespace ostrel::color
