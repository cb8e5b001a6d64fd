// The image quantiser and the ranking of seed colours against reference picks for small generated images.
#include "app/core/theme/color/quantizer_celebi.h"
#include "app/core/theme/color/quantizer_wu.h"
#include "app/core/theme/color/score.h"
#include "tests/support/test_values.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <numeric>

namespace ostrel::color {
namespace {

using test::hex;

QStringList hexes(const std::vector<Argb>& colors) {
    QStringList list;
    for (Argb c : colors) list << hex(c);
    return list;
}

// Four flat areas of different sizes: 128 blue, 64 red, 48 green and 16 yellow pixels.
std::vector<Argb> blocks() {
    std::vector<Argb> pixels;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            pixels.push_back(y < 8 ? 0xFF1E88E5 : x < 8 ? 0xFFE53935 : y < 14 ? 0xFF43A047 : 0xFFFDD835);
        }
    }
    return pixels;
}

// 256 distinct colours from orange-red to olive: more colours than clusters.
std::vector<Argb> gradient() {
    std::vector<Argb> pixels;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 32; ++x) pixels.push_back(argbFromRgb(200 - x * 3, 80 + x * 2 + y * 4, 40 + y * 10));
    }
    return pixels;
}

std::vector<Argb> greys() {
    std::vector<Argb> pixels;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const int v = x * 16 + y;
            pixels.push_back(argbFromRgb(v, v, v));
        }
    }
    return pixels;
}

// A photo-like mix: mostly noisy orange, some noisy blue, a sprinkle of random colours.
std::vector<Argb> noisy() {
    quint32 state = 12345;
    auto next = [&state] {
        state = state * 69069u + 1u;
        return int(state >> 24);
    };
    std::vector<Argb> pixels;
    for (int i = 0; i < 24 * 24; ++i) {
        const int pick = next();
        int r, g, b;
        if (pick < 150) {
            r = 230 - (next() >> 3);
            g = 120 + (next() >> 3);
            b = 30 + (next() >> 4);
        } else if (pick < 220) {
            r = 20 + (next() >> 4);
            g = 90 + (next() >> 3);
            b = 160 + (next() >> 3);
        } else {
            r = next();
            g = next();
            b = next();
        }
        pixels.push_back(argbFromRgb(r, g, b));
    }
    return pixels;
}

TEST(QuantizerScore, fixture_images_rank_the_reference_colours) {
    struct Case {
        const char* name;
        std::function<std::vector<Argb>()> pixels;
        QStringList ranked;
    };
    const Case cases[] = {
        {"blocks", blocks, {"FF1E88E5", "FFE53935", "FF43A047", "FFFDD835"}},
        {"gradient", gradient, {"FFC55228", "FF738928", "FFA36928", "FF8F7628"}},
        // Nothing colourful enough: the ranking's fallback.
        {"greys", greys, {"FF4285F4"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexes(Score::score(quantizeCelebi(c.pixels(), 128))), c.ranked) << c.name;
    }
}

TEST(QuantizerScore, a_noisy_image_yields_the_reference_seed) {
    // The reference seeds its k-means from a random draw, so its own answers for this image
    // spread over a unit or two per channel around this colour.
    const Argb reference = 0xFFDD8C23;
    const Argb seed = Score::score(quantizeCelebi(noisy(), 128)).front();
    EXPECT_NEAR(redOf(seed), redOf(reference), 2) << hex(seed).toStdString();
    EXPECT_NEAR(greenOf(seed), greenOf(reference), 2) << hex(seed).toStdString();
    EXPECT_NEAR(blueOf(seed), blueOf(reference), 2) << hex(seed).toStdString();
}

TEST(QuantizerScore, flat_areas_come_back_exactly_with_their_pixel_counts) {
    const std::vector<Argb> pixels = blocks();
    std::vector<Argb> wu = QuantizerWu::quantize(pixels, 128);
    std::sort(wu.begin(), wu.end());
    EXPECT_EQ(hexes(wu), (QStringList{"FF1E88E5", "FF43A047", "FFE53935", "FFFDD835"}));

    QuantizerResult result = quantizeCelebi(pixels, 128);
    std::sort(result.begin(), result.end(), [](const ColorCount& a, const ColorCount& b) { return a.count > b.count; });
    const QuantizerResult expected{{0xFF1E88E5, 128}, {0xFFE53935, 64}, {0xFF43A047, 48}, {0xFFFDD835, 16}};
    EXPECT_EQ(result, expected);
}

TEST(QuantizerScore, the_cluster_budget_bounds_the_palette_and_every_pixel_is_counted) {
    const std::vector<Argb> pixels = gradient();
    for (int maxColors : {1, 4, 16}) {
        const QuantizerResult result = quantizeCelebi(pixels, maxColors);
        EXPECT_GE(int(result.size()), 1);
        EXPECT_LE(int(result.size()), maxColors);
        const qint64 counted = std::accumulate(result.begin(), result.end(), qint64(0),
                                               [](qint64 sum, const ColorCount& c) { return sum + c.count; });
        EXPECT_EQ(counted, qint64(pixels.size())) << maxColors;
    }
    EXPECT_TRUE(quantizeCelebi({}, 128).empty());
}

TEST(QuantizerScore, ranking_drops_rare_and_grey_colours_and_spreads_hues) {
    // 1 % of a saturated red is too rare; the near-grey is too grey; the two blues sit within
    // 15 degrees of each other, so only the more populous one is picked.
    const QuantizerResult colors{
        {0xFF1E88E5, 600}, {0xFF2A7FE0, 200}, {0xFFE53935, 10}, {0xFF7A7670, 190},
    };
    EXPECT_EQ(hexes(Score::score(colors)), (QStringList{"FF1E88E5"}));

    Score::Options unfiltered;
    unfiltered.filter = false;
    unfiltered.desired = 2;
    EXPECT_EQ(Score::score(colors, unfiltered).size(), 2u);

    EXPECT_EQ(hexes(Score::score({})), (QStringList{"FF4285F4"}));
}

}  // namespace
}  // namespace ostrel::color
