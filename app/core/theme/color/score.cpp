/*
 * Ranks a counted palette and picks a few colours that differ in hue. A first pass measures each
 * colour and gathers pixel counts per whole degree of hue, which are then spread over neighbouring
 * hues. Each colour is scored by the share around its hue and by its chroma, and the sorted list
 * is searched for picks far enough apart. Colours keep the input order up to the sort.
 */
#include "app/core/theme/color/score.h"

#include "app/core/theme/color/hct.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ostrel::color {

namespace {

constexpr double kTargetChroma = 48.0;
constexpr double kWeightProportion = 0.7;
constexpr double kWeightChromaAbove = 0.3;
constexpr double kWeightChromaBelow = 0.1;
constexpr double kCutoffChroma = 5.0;
constexpr double kCutoffExcitedProportion = 0.01;

struct Candidate {
    Hct hct;
    double score;
};

}  // namespace

std::vector<Argb> Score::score(const QuantizerResult& colorsToPopulation, const Options& options) {
    std::vector<Hct> colors;
    colors.reserve(colorsToPopulation.size());
    std::array<double, 360> huePopulation{};
    double population = 0;
    for (const ColorCount& entry : colorsToPopulation) {
        const Hct hct = Hct::fromArgb(entry.argb);
        colors.push_back(hct);
        // Folding the whole degree into 0-359 keeps the index inside the array.
        huePopulation[size_t(sanitizeDegrees(int(std::floor(hct.hue()))))] += double(entry.count);
        population += double(entry.count);
    }

    // How much of the image lies within about 15 degrees of each hue: a colour "excites" the
    // hues around its own, as a patch of related shades reads as one colour to the eye.
    std::array<double, 360> excited{};
    if (population > 0) {
        for (int hue = 0; hue < 360; ++hue) {
            const double proportion = huePopulation[size_t(hue)] / population;
            if (proportion == 0) continue;
            // Covers 30 hues and wraps around the circle: hue 5 reaches from 351 through 0 to 20.
            for (int i = hue - 14; i < hue + 16; ++i) excited[size_t(sanitizeDegrees(i))] += proportion;
        }
    }

    std::vector<Candidate> candidates;
    for (const Hct& hct : colors) {
        const double proportion = excited[size_t(sanitizeDegrees(int(std::floor(hct.hue()))))];
        if (options.filter && (hct.chroma() < kCutoffChroma || proportion <= kCutoffExcitedProportion)) continue;
        const double proportionScore = proportion * 100.0 * kWeightProportion;
        const double chromaWeight = hct.chroma() < kTargetChroma ? kWeightChromaBelow : kWeightChromaAbove;
        // A share of 0.5 and chroma 60 score 35 + 3.6 = 38.6; at chroma 20 the second term is
        // -2.8, a mild penalty.
        const double chromaScore = (hct.chroma() - kTargetChroma) * chromaWeight;
        candidates.push_back({hct, proportionScore + chromaScore});
    }
    // A stable sort leaves equal scores in palette order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });

    // Prefer picks far apart in hue; lower the bar one degree at a time until enough qualify.
    std::vector<Hct> chosen;
    for (int difference = 90; difference >= 15; --difference) {
        // Each bar starts afresh from the best candidate, so picks made under a stricter bar do
        // not linger. If even 15 degrees yields too few, that last, shorter list is used.
        chosen.clear();
        for (const Candidate& candidate : candidates) {
            const bool tooClose = std::any_of(chosen.begin(), chosen.end(), [&](const Hct& picked) {
                return differenceDegrees(candidate.hct.hue(), picked.hue()) < difference;
            });
            if (!tooClose) chosen.push_back(candidate.hct);
            if (int(chosen.size()) >= options.desired) break;
        }
        if (int(chosen.size()) >= options.desired) break;
    }

    std::vector<Argb> result;
    if (chosen.empty()) result.push_back(options.fallback);
    for (const Hct& hct : chosen) result.push_back(hct.toArgb());
    return result;
}

}  // namespace ostrel::color
