#pragma once

#include "app/core/theme/color/color_utils.h"

namespace ostrel::color {

/// A colour by hue and chroma (from CAM16) and tone (CIE L*): hue and chroma can change without
/// changing how light the colour looks, which makes tonal palettes and contrast rules simple.
/// Always holds a displayable colour: asking for more chroma than sRGB allows at a hue and tone
/// gives the most chromatic colour there is.
class Hct {
public:
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    Argb toArgb() const { return m_argb; }

private:
    explicit Hct(Argb argb);

    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    Argb m_argb = 0;
};

}  // namespace ostrel::color
