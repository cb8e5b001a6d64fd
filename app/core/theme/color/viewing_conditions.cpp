/*
 * Works out the CAM16 quantities that depend on the surroundings rather than on the colour being
 * judged. The white point goes into cone space, the adaptation and induction factors follow, and
 * white itself then runs through the response curve, so later fields build on earlier ones. The
 * standard conditions and the inverse matrix are built on first use and then shared.
 */
#include "app/core/theme/color/viewing_conditions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::color {

const Matrix3 kXyzToCam16Rgb{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

const Matrix3& cam16RgbToXyz() {
    static const Matrix3 m = matrixInverse(kXyzToCam16Rgb);
    return m;
}

namespace {
double lerp(double start, double stop, double amount) { return (1.0 - amount) * start + amount * stop; }
}  // namespace

ViewingConditions ViewingConditions::make(const Vec3& whitePoint, double adaptingLuminance, double backgroundLstar,
                                          double surround, bool discountingIlluminant) {
    ViewingConditions vc;
    const Vec3 rgbW = matrixMultiply(whitePoint, kXyzToCam16Rgb);
    const double f = 0.8 + surround / 10.0;
    // Surround 0, 1 and 2 give f = 0.8, 0.9 and 1.0, hence c = 0.525, 0.59 and 0.69.
    vc.c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    vc.nc = f;
    double d = discountingIlluminant ? 1.0 : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);
    // Full adaptation (d = 1) scales white to 100 in each channel; d = 0 leaves the channels
    // unscaled.
    for (int i = 0; i < 3; ++i) vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);

    // The background must be lighter than black: nbb divides by a power of n.
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;

    Vec3 rgbA;
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

const ViewingConditions& ViewingConditions::standardConditions() {
    static const ViewingConditions vc =
        make(kWhitePointD65, (200.0 / std::numbers::pi) * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return vc;
}

}  // namespace ostrel::color
