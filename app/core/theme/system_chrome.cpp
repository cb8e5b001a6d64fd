/*
 * Pairs transparent bars with icons of the opposite brightness and hands the style to the shared
 * theme context, which signals only if it differs from the current one.
 */
#include "app/core/theme/system_chrome.h"

#include "app/core/theme/theme_context.h"

namespace ostrel {

SystemOverlayStyle systemOverlayStyleForBrightness(Brightness brightness) {
    return {
        .statusBarColor = QColor(Qt::transparent),
        .navigationBarColor = QColor(Qt::transparent),
        .iconBrightness = brightness == Brightness::dark ? Brightness::light : Brightness::dark,
    };
}

void applySystemChromeForBrightness(Brightness brightness) {
    ThemeContext::instance().setSystemOverlayStyle(systemOverlayStyleForBrightness(brightness));
}

}  // namespace ostrel
