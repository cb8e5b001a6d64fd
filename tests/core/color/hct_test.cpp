// CAM16/HCT conversions and tonal palettes against reference figures computed with an
// independent implementation of the same published models.
#include "app/core/theme/color/cam16.h"
#include "app/core/theme/color/hct.h"
#include "app/core/theme/color/tonal_palette.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <QString>
#include <array>

namespace ostrel::color {
namespace {

using test::hex;

// Each colour is converted once and checked both as three figures and as the colour packed back.
// The figures allow 1e-4, while the reference values carry six decimals, so a change in the
// model's viewing conditions or matrices would show here.
TEST(Hct, colours_convert_to_the_reference_hue_chroma_and_tone) {
    struct Case {
        Argb argb;
        double hue, chroma, tone;
    };
    // Neutral colours are not forced to zero chroma: white has 2.869035 and FF808080 has 1.896022,
    // both with a hue near 209.49. Black is the exception, with all three values at zero. Code
    // that must tell grey from colourful therefore needs a chroma threshold, not a comparison with
    // zero.
    const Case cases[] = {
        {0xFF000000, 0.000000, 0.000000, 0.000000},
        {0xFFFFFFFF, 209.491959, 2.869035, 100.000000},
        {0xFFFF0000, 27.408225, 113.357887, 53.232882},
        {0xFF00FF00, 142.139894, 108.410061, 87.737033},
        {0xFF0000FF, 282.788180, 87.230694, 32.302587},
        {0xFF1E88E5, 256.272374, 58.881854, 55.625761},
        {0xFF4285F4, 265.979395, 62.269111, 56.550349},
        {0xFF808080, 209.493826, 1.896022, 53.585013},
        {0xFFFDD835, 96.632025, 58.325607, 87.120029},
        {0xFF7F3FBF, 310.051821, 65.522618, 40.942445},
        {0xFF123456, 255.347283, 29.908670, 21.043062},
        {0xFFE8DCCB, 84.376851, 7.695888, 88.282436},
    };
    for (const Case& c : cases) {
        const Hct hct = Hct::fromArgb(c.argb);
        EXPECT_NEAR(hct.hue(), c.hue, 1e-4) << hex(c.argb).toStdString();
        EXPECT_NEAR(hct.chroma(), c.chroma, 1e-4) << hex(c.argb).toStdString();
        EXPECT_NEAR(hct.tone(), c.tone, 1e-4) << hex(c.argb).toStdString();
        // Unlike the figures above, the packed colour has no tolerance: one step in one channel
        // fails.
        EXPECT_EQ(hct.toArgb(), c.argb);
    }
}

// A step of 15 lands on both 0 and 255, giving 18 values per channel and 5832 colours in total,
// with the greys and the corners of the RGB cube among them.
TEST(Hct, every_colour_of_a_coarse_rgb_grid_survives_the_round_trip) {
    int mismatches = 0;
    for (int r = 0; r <= 255; r += 15) {
        for (int g = 0; g <= 255; g += 15) {
            for (int b = 0; b <= 255; b += 15) {
                const Argb argb = argbFromRgb(r, g, b);
                const Hct hct = Hct::fromArgb(argb);
                // A second Hct is built from the three numbers, so the colour has to be found
                // again from hue, chroma and tone. Calling toArgb() on the first object would not
                // force that search.
                const Argb back = Hct::from(hct.hue(), hct.chroma(), hct.tone()).toArgb();
                // The counter rises only when the colours differ, because && stops before the
                // increment otherwise. The first five mismatches are printed and the later ones
                // only counted, which keeps a broad failure readable.
                if (back != argb && ++mismatches <= 5) {
                    ADD_FAILURE() << hex(argb).toStdString() << " came back as " << hex(back).toStdString();
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// This goes through CAM16's own lightness J instead of the tone used by Hct, so it checks the
// inverse of the model by itself.
TEST(Hct, cam16_lightness_chroma_and_hue_convert_back_to_the_same_colour) {
    for (Argb argb : {0xFFFF0000u, 0xFF1E88E5u, 0xFF43A047u, 0xFFE8DCCBu}) {
        const Cam16 cam = Cam16::fromArgb(argb);
        EXPECT_EQ(Cam16::fromJch(cam.j, cam.chroma, cam.hue).toArgb(), argb) << hex(argb).toStdString();
    }
}

TEST(Hct, asking_for_more_chroma_than_srgb_has_keeps_hue_and_tone) {
    // Magenta at tone 50 reaches only about 100 chroma; the answer is the edge of the gamut.
    const Hct hct = Hct::from(320.0, 200.0, 50.0);
    EXPECT_NEAR(hct.tone(), 50.0, 0.5);
    EXPECT_NEAR(hct.hue(), 320.0, 1.0);
    // Chroma is only bounded: below 200 shows that the request was cut back, and above 80 that it
    // was not cut much further than the gamut requires.
    EXPECT_LT(hct.chroma(), 200.0);
    EXPECT_GT(hct.chroma(), 80.0);
}

TEST(TonalPalette, tones_match_the_reference_palettes) {
    // Position i here belongs to position i in each row's argb array. When adding a tone, extend
    // each row too: a short std::array initialiser still compiles and fills the rest with zeros.
    constexpr std::array<double, 16> tones{0, 5, 10, 15, 20, 25, 30, 40, 50, 60, 70, 80, 90, 95, 98, 100};
    struct Case {
        double hue, chroma;
        std::array<Argb, 16> argb;
    };
    // Greys, in-gamut chromas, and chromas far outside sRGB (120) that must clip to the gamut.
    const Case cases[] = {
        {0, 0, {0xFF000000, 0xFF111111, 0xFF1B1B1B, 0xFF262626, 0xFF303030, 0xFF3B3B3B, 0xFF474747, 0xFF5E5E5E, 0xFF777777, 0xFF919191, 0xFFABABAB, 0xFFC6C6C6, 0xFFE2E2E2, 0xFFF1F1F1, 0xFFF9F9F9, 0xFFFFFFFF}},
        {27.5, 36, {0xFF000000, 0xFF2B0101, 0xFF3A0905, 0xFF48140D, 0xFF561E16, 0xFF642920, 0xFF73342A, 0xFF904B40, 0xFFAD6257, 0xFFCC7B6E, 0xFFEA9587, 0xFFFFB4A8, 0xFFFFDAD4, 0xFFFFEDEA, 0xFFFFF8F6, 0xFFFFFFFF}},
        {70, 22, {0xFF000000, 0xFF1C0E00, 0xFF2B1700, 0xFF372103, 0xFF432B0B, 0xFF503616, 0xFF5C4120, 0xFF775935, 0xFF92714B, 0xFFAD8A62, 0xFFCAA57B, 0xFFE7C094, 0xFFFFDDB8, 0xFFFFEEDE, 0xFFFFF8F4, 0xFFFFFFFF}},
        {140, 64, {0xFF000000, 0xFF021500, 0xFF042100, 0xFF072D00, 0xFF0B3900, 0xFF0F4500, 0xFF145200, 0xFF1D6D00, 0xFF36881B, 0xFF50A334, 0xFF6ABF4D, 0xFF85DB65, 0xFFA0F87E, 0xFFCCFFB3, 0xFFEDFFE0, 0xFFFFFFFF}},
        {210, 6, {0xFF000000, 0xFF0C1213, 0xFF171D1E, 0xFF212728, 0xFF2B3133, 0xFF363C3E, 0xFF424849, 0xFF595F61, 0xFF727879, 0xFF8C9293, 0xFFA6ACAD, 0xFFC2C7C9, 0xFFDEE3E5, 0xFFECF2F3, 0xFFF5FAFB, 0xFFFFFFFF}},
        {250, 44, {0xFF000000, 0xFF001223, 0xFF001D34, 0xFF002844, 0xFF003355, 0xFF003E66, 0xFF004A78, 0xFF12629A, 0xFF377BB5, 0xFF5595D0, 0xFF71B0ED, 0xFF99CBFF, 0xFFCFE5FF, 0xFFE8F1FF, 0xFFF7F9FF, 0xFFFFFFFF}},
        {282.8, 48, {0xFF000000, 0xFF00004E, 0xFF050865, 0xFF13186E, 0xFF202578, 0xFF2C3183, 0xFF383E8F, 0xFF5056A9, 0xFF696FC4, 0xFF8389E0, 0xFF9EA4FD, 0xFFBFC2FF, 0xFFE0E0FF, 0xFFF1EFFF, 0xFFFBF8FF, 0xFFFFFFFF}},
        {320, 120, {0xFF000000, 0xFF210031, 0xFF320047, 0xFF41005C, 0xFF520072, 0xFF630088, 0xFF7400A0, 0xFF9800D0, 0xFFBC13FF, 0xFFCD5DFF, 0xFFDD8AFF, 0xFFEBB2FF, 0xFFF8D8FF, 0xFFFEEBFF, 0xFFFFF7FB, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        const TonalPalette palette = TonalPalette::fromHueAndChroma(c.hue, c.chroma);
        for (size_t i = 0; i < tones.size(); ++i) {
            // Comparing the hex text instead of the numbers makes a failure print readable
            // colours.
            EXPECT_EQ(hex(palette.tone(tones[i])), hex(c.argb[i]))
                << "hue " << c.hue << " chroma " << c.chroma << " tone " << tones[i];
        }
    }
}

// The tones asked for are fractional, such as 55.625761 for FF1E88E5, so this covers values
// between the whole tones of the table above.
TEST(TonalPalette, a_palette_from_a_colour_gives_that_colour_back_at_its_own_tone) {
    for (Argb argb : {0xFF1E88E5u, 0xFFE53935u, 0xFF7F3FBFu}) {
        const Hct hct = Hct::fromArgb(argb);
        EXPECT_EQ(hex(TonalPalette::fromArgb(argb).tone(hct.tone())), hex(argb));
    }
}

}  // namespace
}  // namespace ostrel::color
