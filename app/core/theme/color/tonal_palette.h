#pragma once

#include "app/core/theme/color/color_utils.h"

namespace ostrel::color {

/// All tones (0 black to 100 white) of one hue and chroma. Where a tone cannot carry the chroma,
/// it gets the most chromatic colour of that hue and tone instead.
class TonalPalette {
public:
    static TonalPalette fromHueAndChroma(double hue, double chroma) { return TonalPalette(hue, chroma); }
    /// The palette of `argb`'s hue and chroma.
    static TonalPalette fromArgb(Argb argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    /// The opaque colour at `tone` (0-100).
    Argb tone(double tone) const;

private:
    TonalPalette(double hue, double chroma) : m_hue(hue), m_chroma(chroma) {}

    double m_hue;
    double m_chroma;
};

}  // namespace ostrel::color
