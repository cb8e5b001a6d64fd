#pragma once

#include "app/core/theme/color/color_utils.h"
#include "app/core/theme/color/viewing_conditions.h"

namespace ostrel::color {

/// A colour's appearance under CAM16 (Li et al., 2017): what a viewer perceives, as opposed to
/// what a screen emits. Hue and chroma here are the H and C of HCT.
struct Cam16 {
    double hue = 0;     ///< hue angle in degrees, [0, 360)
    double chroma = 0;  ///< colourfulness relative to a white of the same brightness
    double j = 0;       ///< lightness
    double q = 0;       ///< brightness
    double m = 0;       ///< colourfulness
    double s = 0;       ///< saturation
    double jstar = 0;   ///< CAM16-UCS lightness
    double astar = 0;   ///< CAM16-UCS red-green
    double bstar = 0;   ///< CAM16-UCS yellow-blue

    static Cam16 fromArgb(Argb argb);
    static Cam16 fromXyz(const Vec3& xyz, const ViewingConditions& vc = ViewingConditions::standardConditions());
    /// The colour of lightness `j`, chroma `chroma` and hue `hue` in degrees.
    static Cam16 fromJch(double j, double chroma, double hue,
                         const ViewingConditions& vc = ViewingConditions::standardConditions());

    /// The sRGB colour with this appearance in the standard conditions; out-of-gamut channels
    /// are clamped.
    Argb toArgb() const;
    Vec3 toXyz(const ViewingConditions& vc = ViewingConditions::standardConditions()) const;
};

}  // namespace ostrel::color
