/*
 * Moves colours between packed sRGB, linear RGB, XYZ and L*a*b*, and provides the matrix and angle
 * arithmetic for it. Conversions are chained through neighbouring spaces, so Lab to sRGB passes
 * through XYZ and linear RGB. Linear RGB, Y and L* all run from 0 to 100 here, not 0 to 1.
 * Clamping to the displayable range happens only in the last step, delinearized.
 */
#include "app/core/theme/color/color_utils.h"

#include <algorithm>
#include <cmath>

namespace ostrel::color {

namespace {

// sRGB primaries with the D65 white (IEC 61966-2-1), linear light on 0-100 to XYZ on 0-100.
constexpr Matrix3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// The two constants multiply to 8, so the straight and cube-root parts of the curve meet at L* 8,
// where both give 24 / 116.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;

double labF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

// Testing the cube against the same threshold picks the branch labF used, which keeps the two
// inverse to each other.
double labInvf(double ft) {
    const double cube = ft * ft * ft;
    return cube > kEpsilon ? cube : (116.0 * ft - 16.0) / kKappa;
}

}  // namespace

double linearized(int channel) {
    const double normalized = channel / 255.0;
    if (normalized <= 0.040449936) return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

// Not rounded or clamped, so colours outside the gamut give values below 0 or above 255.
double delinearizedExact(double linear) {
    const double normalized = linear / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

int delinearized(double linear) { return std::clamp(int(std::round(delinearizedExact(linear))), 0, 255); }

Argb argbFromLinrgb(const Vec3& linrgb) {
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 linrgbFromArgb(Argb argb) {
    return {linearized(redOf(argb)), linearized(greenOf(argb)), linearized(blueOf(argb))};
}

Argb argbFromXyz(const Vec3& xyz) { return argbFromLinrgb(matrixMultiply(xyz, xyzToSrgbMatrix())); }

Vec3 xyzFromArgb(Argb argb) { return matrixMultiply(linrgbFromArgb(argb), kSrgbToXyz); }

Argb argbFromLab(const Vec3& lab) {
    // L* 100 with a and b at 0 makes all three ratios 1, which is the white point itself.
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = lab[1] / 500.0 + fy;
    const double fz = fy - lab[2] / 200.0;
    return argbFromXyz(
        {labInvf(fx) * kWhitePointD65[0], labInvf(fy) * kWhitePointD65[1], labInvf(fz) * kWhitePointD65[2]});
}

Vec3 labFromArgb(Argb argb) {
    const Vec3 xyz = xyzFromArgb(argb);
    const double fx = labF(xyz[0] / kWhitePointD65[0]);
    const double fy = labF(xyz[1] / kWhitePointD65[1]);
    const double fz = labF(xyz[2] / kWhitePointD65[2]);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }

double yFromLstar(double lstar) { return 100.0 * labInvf((lstar + 16.0) / 116.0); }

// Lightness depends on Y alone, the middle XYZ component.
double lstarFromArgb(Argb argb) { return lstarFromY(xyzFromArgb(argb)[1]); }

// L* 50 is a Y of about 18.4 and gives channel 119, not 128, because sRGB encoding and L* are
// different curves.
Argb argbFromLstar(double lstar) {
    const int channel = delinearized(yFromLstar(lstar));
    return argbFromRgb(channel, channel, channel);
}

const Matrix3& srgbToXyzMatrix() { return kSrgbToXyz; }

// Inverted from the forward matrix on first use, so the two cannot drift apart.
const Matrix3& xyzToSrgbMatrix() {
    static const Matrix3 m = matrixInverse(kSrgbToXyz);
    return m;
}

// Computes m times v with v as a column, despite the argument order: each result is one row of m
// dotted with v.
Vec3 matrixMultiply(const Vec3& v, const Matrix3& m) {
    return {
        v[0] * m[0][0] + v[1] * m[0][1] + v[2] * m[0][2],
        v[0] * m[1][0] + v[1] * m[1][1] + v[2] * m[1][2],
        v[0] * m[2][0] + v[1] * m[2][1] + v[2] * m[2][2],
    };
}

// Adjugate divided by the determinant. The determinant is not tested, so m must be invertible.
Matrix3 matrixInverse(const Matrix3& m) {
    const double a = m[0][0], b = m[0][1], c = m[0][2];
    const double d = m[1][0], e = m[1][1], f = m[1][2];
    const double g = m[2][0], h = m[2][1], i = m[2][2];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {{
        {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det},
        {(f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det},
        {(d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det},
    }};
}

// fmod keeps the sign of its input, hence the correction: -30 becomes 330, and 725 becomes 5.
double sanitizeDegrees(double degrees) {
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0) degrees += 360.0;
    // A tiny negative remainder plus 360 rounds to 360 itself.
    return degrees >= 360.0 ? 0.0 : degrees;
}

int sanitizeDegrees(int degrees) {
    degrees %= 360;
    if (degrees < 0) degrees += 360;
    return degrees;
}

// The shorter way round the circle, for angles within [0, 360]: 350 and 10 give 180 - |340 - 180|
// = 20.
double differenceDegrees(double a, double b) { return 180.0 - std::abs(std::abs(a - b) - 180.0); }

}  // namespace ostrel::color
