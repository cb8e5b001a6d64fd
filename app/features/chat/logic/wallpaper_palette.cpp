#include "app/features/chat/logic/wallpaper_palette.h"

#include "app/core/theme/color/hct.h"
#include "app/core/theme/color/quantizer_celebi.h"
#include "app/core/theme/color/score.h"
#include "app/core/theme/color/tonal_palette.h"
#include "app/framework/widgets/picture_scaling.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cmath>
#include <vector>

namespace ostrel {

namespace {

constexpr int kMaxColors = 128;
// Averages below this read as grey even when a few pixels carry colour.
constexpr double kNeutralChroma = 14;
constexpr double kPaletteChromaCap = 32;
// Decoding stops before it allocates more than this. Formats that decode at a reduced size
// (JPEG) stay far below it; others must fit whole.
constexpr int kAllocationLimitMb = 256;
// Dimensions a header may announce before anything is decoded.
constexpr qint64 kMaxSide = 32768;

int sampleHeight(const QSize& size) {
    return std::max(1, int(std::lround(double(kWallpaperSampleWidth) * size.height() / size.width())));
}

}  // namespace

WallpaperDerived deriveFromImageBytes(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(kAllocationLimitMb);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead()) {
        throw WallpaperImageException(QStringLiteral("The picked file is not an image that can be read"));
    }
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide)) {
        throw WallpaperImageException(
            QStringLiteral("The image is too large (%1 x %2 pixels)").arg(size.width()).arg(size.height()));
    }
    // Scaling blends premultiplied colours, which would turn transparent areas black; images that
    // may carry alpha are therefore decoded whole and scaled once their alpha is gone.
    const QImage::Format format = reader.imageFormat();
    const bool mayHaveAlpha =
        format == QImage::Format_Invalid || QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
    QImage decoded = readPictureAt(reader, size.isValid() && !mayHaveAlpha ? QSize(kWallpaperSampleWidth, sampleHeight(size)) : QSize());
    if (decoded.isNull()) {
        throw WallpaperImageException(QStringLiteral("The image could not be decoded: %1").arg(reader.errorString()));
    }
    decoded.convertTo(QImage::Format_ARGB32);
    // The same bytes read as RGB32, whose fourth byte is not alpha: transparency is ignored.
    QImage frame(decoded.constBits(), decoded.width(), decoded.height(), decoded.bytesPerLine(), QImage::Format_RGB32);
    if (frame.width() != kWallpaperSampleWidth) {
        frame = frame.scaled(kWallpaperSampleWidth, sampleHeight(frame.size()), Qt::IgnoreAspectRatio,
                             Qt::SmoothTransformation);
    }

    std::vector<color::Argb> pixels;
    pixels.reserve(size_t(frame.width()) * size_t(frame.height()));
    for (int y = 0; y < frame.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) pixels.push_back(color::Argb(row[x]) | 0xFF000000u);
    }
    frame = QImage();
    decoded = QImage();
    return deriveFromPixels(pixels);
}

WallpaperDerived deriveFromPixels(std::span<const color::Argb> pixels) {
    double luminanceSum = 0;
    double chromaSum = 0;
    for (color::Argb pixel : pixels) {
        luminanceSum +=
            (0.2126 * color::redOf(pixel) + 0.7152 * color::greenOf(pixel) + 0.0722 * color::blueOf(pixel)) / 255.0;
        chromaSum += color::Hct::fromArgb(pixel).chroma();
    }
    const double count = double(std::max<size_t>(pixels.size(), 1));
    const double averageLuminance = luminanceSum / count;
    const double averageChroma = chromaSum / count;

    const std::vector<color::Argb> ranked = color::Score::score(color::quantizeCelebi(pixels, kMaxColors));
    WallpaperDerived derived;
    derived.seed = ranked.front();
    const bool onlyFallback = ranked.size() == 1 && ranked.front() == color::Score::kFallback;
    derived.neutral = onlyFallback || averageChroma < kNeutralChroma;
    derived.scrim = averageLuminance > 0.62 ? 0.45 : (averageLuminance > 0.35 ? 0.30 : 0.16);

    const color::Hct seed = color::Hct::fromArgb(derived.seed);
    const auto palette = color::TonalPalette::fromHueAndChroma(seed.hue(), std::min(seed.chroma(), kPaletteChromaCap));
    derived.light = {palette.tone(90), palette.tone(15), palette.tone(40)};
    derived.dark = {palette.tone(30), palette.tone(92), palette.tone(80)};
    return derived;
}

}  // namespace ostrel
