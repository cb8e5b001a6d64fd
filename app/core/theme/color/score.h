#pragma once

#include "app/core/theme/color/quantizer_result.h"

#include <vector>

namespace ostrel::color {

/// Ranks a quantised image's colours as candidates for a theme's seed: colours whose hue
/// neighbourhood covers much of the image, and colours near a vivid chroma, come first; colours
/// too grey or too rare to represent the image are dropped; the picks differ in hue as much as
/// the candidates allow.
class Score {
public:
    /// What the ranking returns when no colour qualifies.
    static constexpr Argb kFallback = 0xFF4285F4u;

    struct Options {
        int desired = 4;  ///< how many colours to pick at most
        Argb fallback = kFallback;
        bool filter = true;  ///< drop the too grey and the too rare
    };

    /// At least one colour: the picks in rank order, or only `options.fallback`.
    static std::vector<Argb> score(const QuantizerResult& colorsToPopulation, const Options& options);
    static std::vector<Argb> score(const QuantizerResult& colorsToPopulation) {
        return score(colorsToPopulation, Options{});
    }
};

}  // namespace ostrel::color
