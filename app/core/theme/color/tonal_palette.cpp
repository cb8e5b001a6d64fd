/*
 * Splits a colour into hue and chroma, drops its own tone, and solves for a fresh colour at each
 * requested tone.
 */
#include "app/core/theme/color/tonal_palette.h"

#include "app/core/theme/color/hct.h"
#include "app/core/theme/color/hct_solver.h"

namespace ostrel::color {

TonalPalette TonalPalette::fromArgb(Argb argb) {
    const Hct hct = Hct::fromArgb(argb);
    return TonalPalette(hct.hue(), hct.chroma());
}

Argb TonalPalette::tone(double tone) const { return solveHct(m_hue, m_chroma, tone); }

}  // namespace ostrel::color
