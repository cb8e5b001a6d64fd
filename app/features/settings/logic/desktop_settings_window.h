#pragma once

// The desktop settings window, which the menu bar and the avatar menu open. Its feature installs
// it; until then the provider is null and opening it does nothing.
#include "app/framework/state/provider.h"

#include <memory>
#include <optional>

class QWidget;

namespace ostrel {

/// The entry doors of the settings window.
enum class SettingsDoor { general, agents };

class DesktopSettingsWindow {
public:
    virtual ~DesktopSettingsWindow() = default;
    /// Opens the window over `context`'s window: at `door`, or at its default section without one.
    virtual void show(QWidget* context, std::optional<SettingsDoor> door) = 0;
};

extern const Provider<std::shared_ptr<DesktopSettingsWindow>> desktopSettingsWindowProvider;

}  // namespace ostrel
