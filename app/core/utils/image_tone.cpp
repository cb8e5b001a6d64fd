/*
 * Inspects pixels for two questions: whether a picture shows transparency, and which colour stands
 * for it. The tone is found by shrinking the picture, filtering out pixels that carry no clear
 * hue, and averaging the remaining hues as vectors; several thresholds then reject weak results.
 * The asynchronous entry point loads the image first and turns a failed load into an absent tone.
 */
#include "app/core/utils/image_tone.h"

#include "app/framework/widgets/picture_scaling.h"

#include <algorithm>
#include <cmath>

namespace ostrel {

namespace {

constexpr int kSampleSide = 32;

// Formats with more than 8 bits per channel, whose alpha would lose precision in a 32-bit
// conversion.
bool isWideFormat(QImage::Format format) {
    switch (format) {
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBA16FPx4:
    case QImage::Format_RGBA16FPx4_Premultiplied:
    case QImage::Format_RGBA32FPx4:
    case QImage::Format_RGBA32FPx4_Premultiplied: return true;
    default: return false;
    }
}

// HSV (hue in degrees) to an opaque colour, rounding each channel half away from zero.
QColor colorFromHsv(double hue, double saturation, double value) {
    // Hue 20, saturation 2/3 and value 0.6 give chroma 0.4, secondary 0.133 and match 0.2, hence
    // the colour (153, 85, 51).
    const double chroma = saturation * value;
    const double secondary = chroma * (1.0 - std::abs(std::fmod(hue / 60.0, 2.0) - 1.0));
    const double match = value - chroma;
    double r = 0, g = 0, b = 0;
    if (hue < 60) {
        r = chroma, g = secondary;
    } else if (hue < 120) {
        r = secondary, g = chroma;
    } else if (hue < 180) {
        g = chroma, b = secondary;
    } else if (hue < 240) {
        g = secondary, b = chroma;
    } else if (hue < 300) {
        r = secondary, b = chroma;
    } else {
        r = chroma, b = secondary;
    }
    auto channel = [match](double c) { return int(std::lround((c + match) * 255.0)); };
    return QColor(channel(r), channel(g), channel(b));
}

}  // namespace

bool imageHasTransparency(const QImage& image) {
    if (image.isNull() || !image.hasAlphaChannel()) return false;
    // In 8 bits an alpha of 65534 would round up to 255 and pass for opaque, so these are compared
    // at 16 bits.
    if (isWideFormat(image.format())) {
        const QImage wide = image.convertToFormat(QImage::Format_RGBA64);
        for (int y = 0; y < wide.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgba64*>(wide.constScanLine(y));
            for (int x = 0; x < wide.width(); ++x)
                if (line[x].alpha() < 65535) return true;
        }
        return false;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) < 255) return true;
    }
    return false;
}

std::optional<QColor> dominantTone(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    // Each side is capped on its own, so the aspect ratio may change: 200 x 20 is sampled at 32 x
    // 20.
    const QSize target(std::min(kSampleSide, image.width()), std::min(kSampleSide, image.height()));
    // This format stores bytes in the order r, g, b, a on every platform, which the indexing below
    // relies on.
    const QImage sample =
        smoothScaledPicture(image, target).convertToFormat(QImage::Format_RGBA8888);

    int opaque = 0;
    int colourful = 0;
    double sumSin = 0, sumCos = 0, sumSatWeight = 0, sumWeight = 0;
    for (int y = 0; y < sample.height(); ++y) {
        const uchar* px = sample.constScanLine(y);
        for (int x = 0; x < sample.width(); ++x, px += 4) {
            const int r = px[0], g = px[1], b = px[2], a = px[3];
            if (a < 128) continue;
            ++opaque;
            const int max = std::max({r, g, b});
            const int min = std::min({r, g, b});
            const double value = max / 255.0;
            const double saturation = max == 0 ? 0.0 : double(max - min) / max;
            // Near-grey, very dark and very bright pixels still count as opaque but give no hue.
            // The saturation floor also keeps delta above zero for the divisions below.
            if (saturation < 0.15 || value < 0.15 || value > 0.97) continue;
            ++colourful;
            const double delta = max - min;
            double hue;
            if (max == r) {
                // fmod keeps the sign, so reds leaning to blue come out negative: (200, 50, 100)
                // gives -1/3, then 5.67, then 340 degrees.
                hue = std::fmod((g - b) / delta, 6.0);
                if (hue < 0) hue += 6.0;
                hue *= 60.0;
            } else if (max == g) {
                hue = 60.0 * ((b - r) / delta + 2.0);
            } else {
                hue = 60.0 * ((r - g) / delta + 4.0);
            }
            const double weight = value * saturation;
            const double radians = hue * M_PI / 180.0;
            // Hue is an angle, so it is summed as a vector: 350 and 10 degrees average to 0, where
            // a plain mean would say 180.
            sumSin += weight * std::sin(radians);
            sumCos += weight * std::cos(radians);
            sumSatWeight += saturation * weight;
            sumWeight += weight;
        }
    }
    if (opaque == 0 || sumWeight <= 0) return std::nullopt;
    // Of 1024 opaque samples, 81 colourful ones are too few and 82 are enough.
    if (double(colourful) / opaque < 0.08) return std::nullopt;
    // The vector sum's length over the total weight is 1 when all hues agree and 0 when they
    // cancel out, as two equal opposite hues do.
    if (std::hypot(sumSin, sumCos) / sumWeight < 0.35) return std::nullopt;  // hues too scattered

    double meanHue = std::atan2(sumSin, sumCos) * 180.0 / M_PI;
    if (meanHue < 0) meanHue += 360.0;
    const double saturation = std::clamp(sumSatWeight / sumWeight, 0.0, 1.0);
    return colorFromHsv(meanHue, saturation, 0.6);
}

QCoro::Task<std::optional<QColor>> sampleAvatarTone(std::function<QCoro::Task<QImage>()> load) {
    QImage image;
    try {
        auto loading = load();
        image = co_await std::move(loading);
    } catch (...) {
        co_return std::nullopt;
    }
    co_return dominantTone(image);
}

}  // namespace ostrel
