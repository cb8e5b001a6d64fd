#include "app/core/theme/color/hct_solver.h"

#include "app/core/theme/color/cam16.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

// Hue, chroma and L* pin down a colour, but most combinations lie outside sRGB. The solver first
// looks for the exact colour: for a fixed hue and chroma, the CAM16 lightness J that produces the
// requested luminance. When that colour is not displayable, the answer is the point of the sRGB
// cube's cross-section at that luminance (a convex polygon around the grey axis) whose hue is
// the requested one: the most chromatic displayable colour of that hue and tone.

namespace ostrel::color {

namespace {

Vec3 linrgbOfJch(double j, double chroma, double hue) {
    return matrixMultiply(Cam16::fromJch(j, chroma, hue).toXyz(), xyzToSrgbMatrix());
}

double luminanceOf(const Vec3& linrgb) {
    const Matrix3& m = srgbToXyzMatrix();
    return m[1][0] * linrgb[0] + m[1][1] * linrgb[1] + m[1][2] * linrgb[2];
}

double hueOfLinrgb(const Vec3& linrgb) { return Cam16::fromXyz(matrixMultiply(linrgb, srgbToXyzMatrix())).hue; }

std::optional<Vec3> exactSolution(double hue, double chroma, double y) {
    // Newton's method on J, with dY/dJ taken as 2Y/J (luminance grows roughly with the square of
    // lightness), from J ~ 11 sqrt(Y). A few rounds reach the luminance within a tolerance well
    // below one 8-bit step. A negative channel on the way means the hue and chroma leave the
    // cube at this lightness: the boundary search answers instead.
    double j = std::sqrt(y) * 11.0;
    for (int round = 0; round < 5; ++round) {
        const Vec3 linrgb = linrgbOfJch(j, chroma, hue);
        if (std::any_of(linrgb.begin(), linrgb.end(), [](double v) { return v < 0; })) return std::nullopt;
        const double luminance = luminanceOf(linrgb);
        if (luminance <= 0) return std::nullopt;
        if (round == 4 || std::abs(luminance - y) < 0.002) {
            // A hair above full strength still rounds to 255: accept it rather than fall back
            // to the boundary search for a colour that is displayable after all.
            if (std::any_of(linrgb.begin(), linrgb.end(), [](double v) { return v > 100.01; })) return std::nullopt;
            return linrgb;
        }
        j -= (luminance - y) * j / (2.0 * luminance);
    }
    return std::nullopt;
}

// True when walking up in hue from `a` meets `b` before `c`.
bool inCyclicOrder(double a, double b, double c) { return sanitizeDegrees(b - a) < sanitizeDegrees(c - a); }

Vec3 boundaryPoint(double hue, double y) {
    struct Corner {
        Vec3 linrgb;
        double hue;
    };
    std::vector<Corner> corners;
    // Where the plane of constant luminance crosses the cube's twelve edges.
    const Matrix3& m = srgbToXyzMatrix();
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3;
        const int v = (axis + 2) % 3;
        for (int corner = 0; corner < 4; ++corner) {
            Vec3 point{};
            point[u] = (corner & 1) ? 100.0 : 0.0;
            point[v] = (corner & 2) ? 100.0 : 0.0;
            const double rest = y - m[1][u] * point[u] - m[1][v] * point[v];
            const double value = rest / m[1][axis];
            if (value < 0.0 || value > 100.0) continue;
            point[axis] = value;
            const bool duplicate = std::any_of(corners.begin(), corners.end(), [&](const Corner& c) {
                const double apart = std::abs(c.linrgb[0] - point[0]) + std::abs(c.linrgb[1] - point[1]) +
                                     std::abs(c.linrgb[2] - point[2]);
                return apart < 1e-9;
            });
            if (!duplicate) corners.push_back({point, hueOfLinrgb(point)});
        }
    }
    std::sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) { return a.hue < b.hue; });

    const Corner* left = &corners.back();
    const Corner* right = &corners.front();
    for (size_t i = 0; i < corners.size(); ++i) {
        const Corner& next = corners[(i + 1) % corners.size()];
        if (inCyclicOrder(corners[i].hue, hue, next.hue)) {
            left = &corners[i];
            right = &next;
            break;
        }
    }

    double low = 0.0;
    double high = 1.0;
    auto pointAt = [&](double t) {
        Vec3 p;
        for (int i = 0; i < 3; ++i) p[i] = left->linrgb[i] + (right->linrgb[i] - left->linrgb[i]) * t;
        return p;
    };
    for (int i = 0; i < 60; ++i) {
        const double mid = (low + high) / 2.0;
        if (inCyclicOrder(left->hue, hue, hueOfLinrgb(pointAt(mid)))) {
            high = mid;
        } else {
            low = mid;
        }
    }
    return pointAt((low + high) / 2.0);
}

}  // namespace

Argb solveHct(double hue, double chroma, double lstar) {
    if (chroma < 1e-4 || lstar < 1e-4 || lstar > 99.9999) return argbFromLstar(lstar);
    hue = sanitizeDegrees(hue);
    const double y = yFromLstar(lstar);
    if (auto exact = exactSolution(hue, chroma, y)) return argbFromLinrgb(*exact);
    return argbFromLinrgb(boundaryPoint(hue, y));
}

}  // namespace ostrel::color
