/*
 * Checks how avatars without a picture get their letter and colours, and how file types get their
 * tints. A name is reduced to one glyph, while a seed string is hashed to choose a fixed pair of
 * colours, or a given tone is turned into a pair. Each colour lookup also takes the brightness, so
 * the expected values differ between light and dark. All of these are plain functions of their
 * arguments, and odd input leads to a fallback instead of an error.
 */
#include "app/core/theme/file_type_colors.h"
#include "app/core/theme/minimal_avatar_colors.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(MinimalMonogramGlyph, picks_the_last_ideograph_or_the_first_grapheme) {
    struct Case {
        QString name;
        QString glyph;
    };
    // An ideograph wins wherever it stands, so "Tom 李" gives 李 and not T, and of several the last
    // one counts. Otherwise the first grapheme after the leading blanks is taken whole: e with its
    // combining accent is two code units, and the family emoji is several emoji held together by
    // joiners. A name of blanks only gives the question mark.
    const Case cases[] = {
        {"", "?"},
        {"   \n ", "?"},
        {"alice", "a"},
        {"  bob", "b"},
        {QString::fromUtf8("张三丰"), QString::fromUtf8("丰")},
        {QString::fromUtf8("Tom 李"), QString::fromUtf8("李")},
        {QString::fromUtf8("李 Tom"), QString::fromUtf8("李")},
        {QString::fromUtf8("㐀abc"), QString::fromUtf8("㐀")},  // extension A counts as an ideograph
        {QString::fromUtf8("あおい"), QString::fromUtf8("あ")},  // kana are not ideographs
        {QString::fromUtf8("e\u0301mile"), QString::fromUtf8("e\u0301")},
        {QString::fromUtf8("👨‍👩‍👧 family"), QString::fromUtf8("👨‍👩‍👧")},
        {QString::fromUtf8("🇨🇳 x"), QString::fromUtf8("🇨🇳")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minimalMonogramGlyph(c.name), c.glyph) << c.name.toStdString();
    }
}

TEST(MinimalAvatarColors, stable_hash_folds_utf16_units_into_31_bits) {
    struct Case {
        QString text;
        int hash;
    };
    // Each step multiplies the hash by 31 and adds the next code unit: "ab" is 97 × 31 + 98 =
    // 3105. The emoji is 0xD83D × 31 + 0xDE00 = 55357 × 31 + 56832 = 1772899.
    const Case cases[] = {
        {"", 0},
        {"a", 97},
        {"ab", 3105},
        {"user-1234567890", 1081719261},  // wraps past 2^31 many times
        {QString::fromUtf8("😀"), 1772899},  // hashed as its two surrogate units
    };
    for (const Case& c : cases) EXPECT_EQ(MinimalAvatarColors::stableHash(c.text), c.hash) << c.text.toStdString();

    // The largest code unit, repeated, overflows 31 bits over and over. The result must still not
    // be negative, as a negative hash could give a negative remainder when a table entry is
    // picked.
    const QString longText(5000, QChar(0xFFFF));
    const int hash = MinimalAvatarColors::stableHash(longText);
    EXPECT_GE(hash, 0);
}

TEST(MinimalAvatarColors, for_seed_picks_the_table_pair_by_hash) {
    // "u_42" hashes to a multiple of 8, "a" to 1 modulo 8, "user-1234567890" to 5.
    EXPECT_EQ(MinimalAvatarColors::forSeed("", Brightness::light),
              (MinimalAvatarPair{QColor(0xD5, 0xF6, 0xF2), QColor(0x0D, 0x82, 0x71)}));
    // The hash is 3578504 = 8 × 447313, so the remainder 0 picks the first entry, here in its dark
    // variant.
    EXPECT_EQ(MinimalAvatarColors::forSeed("u_42", Brightness::dark),
              (MinimalAvatarPair{QColor(0x2E, 0x4A, 0x46), QColor(0x7F, 0xB8, 0xAE)}));
    // The hash of "a" is 97 = 8 × 12 + 1, which picks the entry at index 1.
    EXPECT_EQ(MinimalAvatarColors::forSeed("a", Brightness::light),
              (MinimalAvatarPair{QColor(0xE0, 0xD5, 0xF6), QColor(0x36, 0x0D, 0x82)}));
    EXPECT_EQ(MinimalAvatarColors::forSeed("user-1234567890", Brightness::dark),
              (MinimalAvatarPair{QColor(0x2F, 0x4A, 0x2E), QColor(0x92, 0xB8, 0x84)}));
}

TEST(MinimalAvatarColors, for_tone_keeps_the_hue_and_clamps_saturation_per_mode) {
    struct Case {
        QColor tone;
        Brightness brightness;
        QRgb background;
        QRgb foreground;
    };
    // Read as HSL, the expected colours keep a fixed lightness per mode: about 0.90 for the
    // background and 0.28 for the foreground in light mode, 0.24 and 0.63 in dark mode. Only hue
    // and saturation follow the tone. The dull blue has a saturation near 0.14, which is raised to
    // about 0.45 for its light background.
    const Case cases[] = {
        // Fully saturated orange: saturation clamped down to the band's top.
        {QColor(0xFF, 0x81, 0x2A), Brightness::light, 0xFFF8E2D3, 0xFF853C0A},
        {QColor(0xFF, 0x81, 0x2A), Brightness::dark, 0xFF543824, 0xFFD5976D},
        // A dull blue: saturation raised to the band's bottom.
        {QColor(0x6B, 0x7B, 0x8E), Brightness::light, 0xFFDAE5F1, 0xFF1B4474},
        {QColor(0x6B, 0x7B, 0x8E), Brightness::dark, 0xFF2F3B49, 0xFF849EBD},
        // A grey has hue 0, so it turns into a reddish pair rather than failing.
        {QColor(0x80, 0x80, 0x80), Brightness::light, 0xFFF1DADA, 0xFF741B1B},
    };
    for (const Case& c : cases) {
        const MinimalAvatarPair pair = MinimalAvatarColors::forTone(c.tone, c.brightness);
        EXPECT_EQ(pair.background.rgba(), c.background) << c.tone.name().toStdString();
        EXPECT_EQ(pair.foreground.rgba(), c.foreground) << c.tone.name().toStdString();
    }
}

TEST(FileTypeColors, slugs_map_to_their_tints_and_unknown_slugs_to_the_file_tint) {
    struct Case {
        QString slug;
        QRgb light;
        QRgb dark;
    };
    // The slug "exe" has no tint of its own and must give the same two colours as "file".
    const Case cases[] = {
        {"pdf", 0xFFC4534E, 0xFFE0766F},    {"md", 0xFFE07A35, 0xFFF0954F},
        {"sheet", 0xFF6F8E5D, 0xFF93B37C},  {"code", 0xFF6E7F92, 0xFF8FA0B5},
        {"archive", 0xFFC29249, 0xFFD9AC62}, {"video", 0xFF9C87A8, 0xFFB4A0C0},
        {"file", 0xFF9C968B, 0xFFAEA89C},   {"exe", 0xFF9C968B, 0xFFAEA89C},
        {"", 0xFF9C968B, 0xFFAEA89C},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTypeColors::forSlug(c.slug, Brightness::light).rgba(), c.light) << c.slug.toStdString();
        EXPECT_EQ(FileTypeColors::forSlug(c.slug, Brightness::dark).rgba(), c.dark) << c.slug.toStdString();
    }
}

}  // namespace
}  // namespace ostrel
