/*
 * Pairs palette colours with fixed geometry: the shadow falls 1.0 straight down with a blur radius
 * of 4.0, whatever the palette.
 */
#include "app/core/theme/app_decorations.h"

namespace ostrel {

CircleDecoration AppDecorations::avatarCircle(const AppPalette& palette) {
    return {
        .fill = palette.avatarFill,
        .borderColor = palette.avatarRing,
        .borderWidth = 1.0,
        .shadow = {.color = palette.shadowFaint, .offset = QPointF(0.0, 1.0), .blurRadius = 4.0},
    };
}

}  // namespace ostrel
