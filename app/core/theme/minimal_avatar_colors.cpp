/*
 * Produces the two colours and the single glyph of a monogram avatar. A seed is hashed, and the
 * hash modulo eight picks a table row. A sampled tone instead goes through HSL, where its hue is
 * kept, its saturation clamped and its lightness replaced, and then back to RGB. The glyph comes
 * from walking the name's grapheme clusters with ICU.
 */
#include "app/core/theme/minimal_avatar_colors.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace ostrel {

namespace {

MinimalAvatarPair pair(QRgb background, QRgb foreground) {
    return {QColor::fromRgb(background), QColor::fromRgb(foreground)};
}

struct Hsl {
    double hue = 0.0;  // degrees; 0 for greys
    double saturation = 0.0;
    double lightness = 0.0;
};

Hsl toHsl(const QColor& color) {
    const double r = color.red() / 255.0;
    const double g = color.green() / 255.0;
    const double b = color.blue() / 255.0;
    const double max = std::max({r, g, b});
    const double min = std::min({r, g, b});
    const double delta = max - min;
    Hsl hsl;
    hsl.lightness = (max + min) / 2.0;
    // Greys leave here with hue and saturation 0, before the divisions by delta below.
    if (delta == 0.0) return hsl;
    if (max == r) {
        hsl.hue = 60.0 * std::fmod((g - b) / delta, 6.0);
    } else if (max == g) {
        hsl.hue = 60.0 * ((b - r) / delta + 2.0);
    } else {
        hsl.hue = 60.0 * ((r - g) / delta + 4.0);
    }
    // fmod keeps the sign, so a red with more blue than green comes out negative: (255, 0, 128)
    // gives about -30, which becomes 330.
    if (hsl.hue < 0.0) hsl.hue += 360.0;
    hsl.saturation = hsl.lightness == 1.0 ? 0.0 : std::clamp(delta / (1.0 - std::abs(2.0 * hsl.lightness - 1.0)), 0.0, 1.0);
    return hsl;
}

// Rounds each channel to 8 bits; QColor's own HSL conversion truncates its 16-bit channels and
// can land one step below.
QColor fromHsl(const Hsl& hsl) {
    // Hue 30, saturation 0.5 and lightness 0.9 give chroma 0.1, secondary 0.05 and match 0.85, so
    // the channels are 0.95, 0.9 and 0.85.
    const double chroma = (1.0 - std::abs(2.0 * hsl.lightness - 1.0)) * hsl.saturation;
    const double secondary = chroma * (1.0 - std::abs(std::fmod(hsl.hue / 60.0, 2.0) - 1.0));
    const double match = hsl.lightness - chroma / 2.0;
    double r = 0, g = 0, b = 0;
    if (hsl.hue < 60.0) {
        r = chroma, g = secondary;
    } else if (hsl.hue < 120.0) {
        r = secondary, g = chroma;
    } else if (hsl.hue < 180.0) {
        g = chroma, b = secondary;
    } else if (hsl.hue < 240.0) {
        g = secondary, b = chroma;
    } else if (hsl.hue < 300.0) {
        r = secondary, b = chroma;
    } else {
        r = chroma, b = secondary;
    }
    auto channel = [match](double value) { return static_cast<int>(std::lround((value + match) * 255.0)); };
    return QColor(channel(r), channel(g), channel(b));
}

// Only the hue survives unchanged. A grey has hue 0 and saturation 0, so a minimum above 0 tints
// it slightly red.
QColor toned(const Hsl& tone, double minSaturation, double maxSaturation, double lightness) {
    return fromHsl({tone.hue, std::clamp(tone.saturation, minSaturation, maxSaturation), lightness});
}

// Covers the main CJK block and Extension A; kana, Hangul and ideographs outside these two ranges
// do not count.
bool isCjkIdeograph(char32_t codePoint) {
    return (codePoint >= 0x4E00 && codePoint <= 0x9FFF) || (codePoint >= 0x3400 && codePoint <= 0x4DBF);
}

}  // namespace

int MinimalAvatarColors::stableHash(const QString& text) {
    quint64 hash = 0;
    // Masking at every step keeps the product far below 64 bits and the result a non-negative int.
    // "ab" gives 97 * 31 + 98 = 3105, which picks row 1 of 8.
    for (QChar unit : text) hash = (hash * 31 + unit.unicode()) & 0x7FFFFFFFu;
    return static_cast<int>(hash);
}

// Row order matters: moving a row changes the colours of existing seeds. Both tables keep related
// hues at the same index, so an avatar stays recognisable when the brightness changes.
const std::array<MinimalAvatarPair, 8>& MinimalAvatarColors::table(Brightness brightness) {
    static const std::array<MinimalAvatarPair, 8> light{
        pair(0xD5F6F2, 0x0D8271), pair(0xE0D5F6, 0x360D82), pair(0xF6E6D5, 0x82470D), pair(0xD5E4F6, 0x0D4182),
        pair(0xF6D5DD, 0x820D29), pair(0xD6F6D5, 0x11820D), pair(0xD8D5F6, 0x170D82), pair(0xF6E5D5, 0x82450D),
    };
    static const std::array<MinimalAvatarPair, 8> dark{
        pair(0x2E4A46, 0x7FB8AE), pair(0x3A2D52, 0xA98FD8), pair(0x4A3622, 0xD89A5A), pair(0x2A3A4E, 0x88A8C8),
        pair(0x4A2D34, 0xD292A2), pair(0x2F4A2E, 0x92B884), pair(0x322F52, 0x9A93D8), pair(0x45382C, 0xC6A584),
    };
    return brightness == Brightness::dark ? dark : light;
}

MinimalAvatarPair MinimalAvatarColors::forSeed(const QString& seed, Brightness brightness) {
    const auto& pairs = table(brightness);
    if (seed.isEmpty()) return pairs[0];
    return pairs[static_cast<size_t>(stableHash(seed)) % pairs.size()];
}

MinimalAvatarPair MinimalAvatarColors::forTone(const QColor& tone, Brightness brightness) {
    const Hsl hsl = toHsl(tone);
    if (brightness == Brightness::dark) {
        return {toned(hsl, 0.22, 0.4, 0.235), toned(hsl, 0.3, 0.55, 0.63)};
    }
    return {toned(hsl, 0.45, 0.72, 0.9), toned(hsl, 0.62, 0.86, 0.28)};
}

QString minimalMonogramGlyph(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !clusters) {
        // Without segmentation the first code point still names the avatar.
        return trimmed.left(trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1);
    }
    // Aliases the buffer of `trimmed` without copying, so `trimmed` must stay alive and unmodified
    // while the iterator runs. It also means that ICU's offsets are valid QString positions.
    const icu::UnicodeString text(false, reinterpret_cast<const char16_t*>(trimmed.utf16()),
                                  static_cast<int32_t>(trimmed.size()));
    clusters->setText(text);

    QString first;
    QString lastIdeograph;
    int32_t start = clusters->first();
    for (int32_t end = clusters->next(); end != icu::BreakIterator::DONE; start = end, end = clusters->next()) {
        const QString cluster = trimmed.mid(start, end - start);
        if (first.isEmpty()) first = cluster;
        // Tests only the cluster's first code point, and later matches overwrite earlier ones:
        // "李小明" yields "明", and "王 Bob" yields "王".
        if (isCjkIdeograph(text.char32At(start))) lastIdeograph = cluster;
    }
    return lastIdeograph.isEmpty() ? first : lastIdeograph;
}

}  // namespace ostrel
