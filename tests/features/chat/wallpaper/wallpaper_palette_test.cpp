// Palette derivation from wallpaper images; seeds and tones are reference figures computed with
// an independent implementation of the same colour models.
#include "app/core/theme/color/score.h"
#include "app/features/chat/logic/wallpaper_palette.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QString>
#include <QtEndian>
#include <functional>

namespace ostrel {
namespace {

using color::Argb;

QString hex(Argb argb) { return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper(); }

std::vector<Argb> filled(int width, int height, const std::function<Argb(int, int)>& colorAt) {
    std::vector<Argb> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels.push_back(colorAt(x, y));
    }
    return pixels;
}

// Half blue, a quarter red, the rest mostly green with a strip of yellow.
Argb blockColor(int x, int y, int size) {
    const int half = size / 2;
    if (y < half) return 0xFF1E88E5;
    if (x < half) return 0xFFE53935;
    return y < size * 7 / 8 ? 0xFF43A047 : 0xFFFDD835;
}

QByteArray encodedWallpaper(const QImage& image, const char* format = "PNG") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage imageOf(int width, int height, const std::vector<Argb>& pixels, QImage::Format format = QImage::Format_RGB32) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) image.setPixel(x, y, pixels[size_t(y * width + x)]);
    }
    return image;
}

TEST(WallpaperPalette, pixels_give_the_reference_seed_neutrality_scrim_and_roles) {
    struct Case {
        const char* name;
        std::vector<Argb> pixels;
        Argb seed;  // 0: any ranked colour, but not the fallback
        bool neutral;
        double scrim;
        WallpaperRoles light, dark;  // all zero: not checked
    };
    const Case cases[] = {
        {"blocks", filled(16, 16, [](int x, int y) { return blockColor(x, y, 16); }), 0xFF1E88E5, false, 0.30,
         {0xFFD3E4FF, 0xFF002749, 0xFF406088}, {0xFF27486F, 0xFFDCE9FF, 0xFFA8C9F6}},
        {"gradient",
         filled(32, 8, [](int x, int y) { return color::argbFromRgb(200 - x * 3, 80 + x * 2 + y * 4, 40 + y * 10); }),
         0xFFC55228, false, 0.30, {0xFFFFDBD0, 0xFF451807, 0xFF8B4E3A}, {0xFF6E3825, 0xFFFFE2D9, 0xFFFFB59D}},
        // Colours are ranked, but the image is greyish on average (chroma about 11).
        {"beige", filled(16, 16, [](int x, int y) { return color::argbFromRgb(200 + x, 190 + y, 170 + (x + y) % 8); }),
         0, true, 0.45, {}, {}},
        // Black and white: nothing to rank, the fallback seed, neutral.
        {"checkerboard", filled(8, 8, [](int x, int y) { return (x + y) % 2 ? 0xFF000000u : 0xFFFFFFFFu; }),
         color::Score::kFallback, true, 0.30, {}, {}},
        {"white", filled(8, 8, [](int, int) { return 0xFFFFFFFFu; }), color::Score::kFallback, true, 0.45, {}, {}},
        // Dark navy: colourful enough to rank, too grey to recolour bubbles.
        {"night", filled(8, 8, [](int, int) { return 0xFF101820u; }), 0xFF101820, true, 0.16, {}, {}},
    };
    for (const Case& c : cases) {
        const WallpaperDerived derived = deriveFromPixels(c.pixels);
        if (c.seed) {
            EXPECT_EQ(hex(derived.seed), hex(c.seed)) << c.name;
        } else {
            EXPECT_NE(derived.seed, color::Score::kFallback) << c.name;
        }
        EXPECT_EQ(derived.neutral, c.neutral) << c.name;
        EXPECT_EQ(derived.scrim, c.scrim) << c.name;
        if (c.light.container == 0) continue;
        EXPECT_EQ(derived.light, c.light) << c.name << " light " << hex(derived.light.container).toStdString();
        EXPECT_EQ(derived.dark, c.dark) << c.name << " dark " << hex(derived.dark.container).toStdString();
    }
}

TEST(WallpaperPalette, encoded_images_are_sampled_at_the_palette_width) {
    const auto colorAt = [](int x, int y) { return blockColor(x, y, kWallpaperSampleWidth); };
    const std::vector<Argb> pixels = filled(kWallpaperSampleWidth, kWallpaperSampleWidth, colorAt);
    const WallpaperDerived expected = deriveFromPixels(pixels);
    EXPECT_EQ(hex(expected.seed), "FF1E88E5");
    EXPECT_EQ(deriveFromImageBytes(encodedWallpaper(imageOf(kWallpaperSampleWidth, kWallpaperSampleWidth, pixels))), expected);

    // Four times as large: decoded down to the same flat areas.
    const int big = kWallpaperSampleWidth * 4;
    const QImage large = imageOf(big, big, filled(big, big, [big](int x, int y) { return blockColor(x, y, big); }));
    EXPECT_EQ(hex(deriveFromImageBytes(encodedWallpaper(large)).seed), "FF1E88E5");
}

TEST(WallpaperPalette, transparency_is_ignored) {
    // Fully transparent pixels keep their colour: an image that is all clear blue is blue.
    const std::vector<Argb> clearBlue =
        filled(16, 16, [](int x, int y) { return (x + y) % 2 ? 0x001E88E5u : 0x001E88E6u; });
    const WallpaperDerived derived = deriveFromImageBytes(encodedWallpaper(imageOf(16, 16, clearBlue, QImage::Format_ARGB32)));
    EXPECT_FALSE(derived.neutral);
    EXPECT_EQ(color::blueOf(derived.seed), 0xE5);
}

QByteArray bmpHeader(qint32 width, qint32 height) {
    QByteArray bytes(54, '\0');
    auto put32 = [&bytes](int at, quint32 value) { qToLittleEndian(value, bytes.data() + at); };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54);
    put32(10, 54);
    put32(14, 40);
    put32(18, quint32(width));
    put32(22, quint32(height));
    qToLittleEndian(quint16(1), bytes.data() + 26);
    qToLittleEndian(quint16(24), bytes.data() + 28);
    return bytes;
}

TEST(WallpaperPalette, files_that_are_not_decodable_images_are_refused) {
    const QByteArray png = encodedWallpaper(imageOf(16, 16, filled(16, 16, [](int x, int y) { return blockColor(x, y, 16); })));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("just some notes, not a picture")},
        {"truncated png", png.left(60)},
        // Headers announcing images far beyond what may be decoded: refused before any
        // pixel memory is taken.
        {"huge side", bmpHeader(40000, 40000)},
        {"huge area", bmpHeader(20000, 20000)},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(deriveFromImageBytes(c.bytes), WallpaperImageException) << c.name;
    }
}

}  // namespace
}  // namespace ostrel
