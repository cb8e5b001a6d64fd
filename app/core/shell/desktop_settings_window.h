#pragma once

// The desktop settings window, which opens from the avatar menu of the side rail. The settings
// feature installs it; until then the provider is null and the menu entries only log.
#include "app/framework/state/provider.h"

#include <memory>

class QWidget;

namespace ostrel {

/// The entry doors of the settings window.
enum class SettingsDoor { general, agents };

class DesktopSettingsWindow {
public:
    virtual ~DesktopSettingsWindow() = default;
    /// Opens the window (or brings it forward) at `door`; `general` is its default section.
    virtual void showDesktopSettingsWindow(QWidget* context, SettingsDoor door) = 0;
};

extern const Provider<std::shared_ptr<DesktopSettingsWindow>> desktopSettingsWindowProvider;

}  // namespace ostrel
