#pragma once

// The app's icon glyphs by name, one constant per row of app_icon_table.inc (add a glyph there).
// Pages use these names instead of numbers of their own.

namespace ostrel::icons {

#define OSTREL_APP_ICON(constant, codePoint, name, fontCodePoint, svg) inline constexpr int constant = codePoint;
#include "app/core/widgets/app_icon_table.inc"
#undef OSTREL_APP_ICON

}  // namespace ostrel::icons
