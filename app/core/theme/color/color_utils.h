#pragma once

#include <QtGlobal>
#include <array>

namespace ostrel::color {

/// An sRGB colour packed as 0xAARRGGBB.
using Argb = quint32;

using Vec3 = std::array<double, 3>;
/// Row-major 3x3 matrix.
using Matrix3 = std::array<Vec3, 3>;

constexpr int alphaOf(Argb argb) { return int((argb >> 24) & 0xFF); }
constexpr int redOf(Argb argb) { return int((argb >> 16) & 0xFF); }
constexpr int greenOf(Argb argb) { return int((argb >> 8) & 0xFF); }
constexpr int blueOf(Argb argb) { return int(argb & 0xFF); }
constexpr Argb argbFromRgb(int red, int green, int blue) {
    return 0xFF000000u | (Argb(red & 0xFF) << 16) | (Argb(green & 0xFF) << 8) | Argb(blue & 0xFF);
}

/// Reference white of every conversion here: D65, with Y scaled to 100.
inline constexpr Vec3 kWhitePointD65{95.047, 100.0, 108.883};

/// An 8-bit sRGB channel as linear light on 0-100.
double linearized(int channel);
/// Linear light on 0-100 as an 8-bit sRGB channel, rounded and clamped.
int delinearized(double linear);
/// Linear light without the rounding to 8 bits, on 0-255, for boundary searches that need
/// to know where a channel crosses from one 8-bit value to the next.
double delinearizedExact(double linear);

Argb argbFromLinrgb(const Vec3& linrgb);
Vec3 linrgbFromArgb(Argb argb);
Argb argbFromXyz(const Vec3& xyz);
Vec3 xyzFromArgb(Argb argb);
Argb argbFromLab(const Vec3& lab);
Vec3 labFromArgb(Argb argb);

/// CIE L* of relative luminance Y (0-100), and back.
double lstarFromY(double y);
double yFromLstar(double lstar);
double lstarFromArgb(Argb argb);
/// The grey of lightness `lstar`.
Argb argbFromLstar(double lstar);

/// Linear sRGB (0-100) to XYZ (0-100) for the D65 white, and back.
const Matrix3& srgbToXyzMatrix();
const Matrix3& xyzToSrgbMatrix();

Vec3 matrixMultiply(const Vec3& v, const Matrix3& m);
Matrix3 matrixInverse(const Matrix3& m);

/// Degrees folded into [0, 360).
double sanitizeDegrees(double degrees);
int sanitizeDegrees(int degrees);
/// The shorter angle between two hues, 0-180.
double differenceDegrees(double a, double b);

}  // namespace ostrel::color
