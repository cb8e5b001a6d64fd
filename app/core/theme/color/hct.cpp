/*
 * Measures hue, chroma and tone from the packed colour itself, so after solving they describe the
 * colour obtained, not the values asked for.
 */
#include "app/core/theme/color/hct.h"

#include "app/core/theme/color/cam16.h"
#include "app/core/theme/color/hct_solver.h"

namespace ostrel::color {

Hct::Hct(Argb argb) : m_argb(argb) {
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone) { return Hct(solveHct(hue, chroma, tone)); }

Hct Hct::fromArgb(Argb argb) { return Hct(argb); }

}  // namespace ostrel::color
