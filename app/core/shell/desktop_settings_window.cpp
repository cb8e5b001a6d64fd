#include "app/core/shell/desktop_settings_window.h"

namespace ostrel {

const Provider<std::shared_ptr<DesktopSettingsWindow>> desktopSettingsWindowProvider(
    QStringLiteral("desktopSettingsWindowProvider"), [](Ref&) { return std::shared_ptr<DesktopSettingsWindow>(); });

}  // namespace ostrel
