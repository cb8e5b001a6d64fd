/*
 * Replaces the desktop settings window provider's value with a window that
 * makeDesktopSettingsWindow builds from the reading ref's own container, as one override.
 */
#include "app/main/settings_install.h"

#include "app/core/shell/desktop_settings_window.h"
#include "app/features/settings/presentation/settings_window.h"

namespace ostrel {

std::vector<Override> settingsWindowOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(desktopSettingsWindowProvider.overrideWith(
        [](Ref& ref) { return makeDesktopSettingsWindow(ref.container()); }));
    return overrides;
}

}  // namespace ostrel
