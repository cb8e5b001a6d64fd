/*
 * Converts between XYZ or packed sRGB colours and their CAM16 appearance. The forward path adapts
 * the cone responses, then derives hue, lightness and chroma, and the rest from those. The way
 * back reads only j, chroma and hue, so changing another field has no effect on the resulting
 * colour. A round trip holds only if both directions use the same viewing conditions.
 */
#include "app/core/theme/color/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ostrel::color {

namespace {

// Degrees per radian: multiply to get degrees, divide to get radians.
constexpr double kDegrees = 180.0 / std::numbers::pi;

double signum(double x) { return x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0); }

// Eccentricity: the hue-dependent scaling of chromatic response.
double eccentricity(double hueDegrees) {
    // The factor lies between 0.25 * 2.8 = 0.7 and 0.25 * 4.8 = 1.2.
    const double huePrime = hueDegrees < 20.14 ? hueDegrees + 360.0 : hueDegrees;
    return 0.25 * (std::cos(huePrime / kDegrees + 2.0) + 3.8);
}

}  // namespace

Cam16 Cam16::fromArgb(Argb argb) { return fromXyz(xyzFromArgb(argb)); }

Cam16 Cam16::fromXyz(const Vec3& xyz, const ViewingConditions& vc) {
    const Vec3 cone = matrixMultiply(xyz, kXyzToCam16Rgb);
    Vec3 adapted;
    for (int i = 0; i < 3; ++i) {
        const double d = vc.rgbD[i] * cone[i];
        // The power is taken of the magnitude, because a negative base with a fractional exponent
        // gives NaN; the next line restores the sign and keeps the result below 400 in size.
        const double f = std::pow(vc.fl * std::abs(d) / 100.0, 0.42);
        adapted[i] = signum(d) * 400.0 * f / (f + 27.13);
    }
    const double rA = adapted[0], gA = adapted[1], bA = adapted[2];

    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double hue = sanitizeDegrees(std::atan2(b, a) * kDegrees);
    const double ac = p2 * vc.nbb;
    // Lightness is relative to white: when ac equals vc.aw the ratio is 1 and j is 100.
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;

    const double p1 = 50000.0 / 13.0 * eccentricity(hue) * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double chroma = alpha * std::sqrt(j / 100.0);
    const double m = chroma * vc.flRoot;
    const double s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = chroma;
    cam.j = j;
    cam.q = q;
    cam.m = m;
    cam.s = s;
    // Scaled so that the ends stay put: j of 0 gives 0 and j of 100 gives 1.7 * 100 / 1.7 = 100.
    cam.jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
    const double mstar = std::log1p(0.0228 * m) / 0.0228;
    cam.astar = mstar * std::cos(hue / kDegrees);
    cam.bstar = mstar * std::sin(hue / kDegrees);
    return cam;
}

Cam16 Cam16::fromJch(double j, double chroma, double hue, const ViewingConditions& vc) {
    Cam16 cam;
    cam.hue = sanitizeDegrees(hue);
    cam.chroma = chroma;
    cam.j = j;
    cam.q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.flRoot;
    cam.m = chroma * vc.flRoot;
    // Undoes chroma = alpha * sqrt(j / 100) from fromXyz: chroma 40 at j 25 gives alpha 80.
    const double alpha = chroma / std::sqrt(j / 100.0);
    cam.s = 50.0 * std::sqrt(alpha * vc.c / (vc.aw + 4.0));
    cam.jstar = (1.0 + 100.0 * 0.007) * j / (1.0 + 0.007 * j);
    const double mstar = std::log1p(0.0228 * cam.m) / 0.0228;
    cam.astar = mstar * std::cos(cam.hue / kDegrees);
    cam.bstar = mstar * std::sin(cam.hue / kDegrees);
    return cam;
}

Argb Cam16::toArgb() const { return argbFromXyz(toXyz()); }

Vec3 Cam16::toXyz(const ViewingConditions& vc) const {
    // Black would divide by zero here. Zero alpha makes t, a and b zero, which leaves a neutral
    // colour.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = hue / kDegrees;

    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eccentricity(hue) * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);

    // Finds the length of the (a, b) vector; its direction is already known from the hue.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 adapted{
        (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
        (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
        (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0,
    };
    Vec3 cone;
    for (int i = 0; i < 3; ++i) {
        // Inverts the compression in fromXyz. A magnitude above 400 would make the quotient
        // negative and the power NaN, so it is held at 0.
        const double base = std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
        cone[i] = signum(adapted[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return matrixMultiply(cone, cam16RgbToXyz());
}

}  // namespace ostrel::color
