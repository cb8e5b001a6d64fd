#pragma once

// The desktop settings window, which opens from the avatar menu of the side rail, the shortcuts and
// the local agents board. The settings feature installs it; until then the provider is null and
// the openers only log.
//
// The window embeds panes that other features build (a capability's settings, the authorized
// sites, the screenshot settings, the archive and history-sync pages, the update link). Each comes
// through a builder provider declared here and installed from app/main by the feature that owns
// the pane, so the settings feature never includes those features; a null builder leaves its row
// disabled or shows the door's landing.
#include "app/framework/state/provider.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace ostrel {

class ProviderContainer;

/// The entry doors of the settings window.
enum class SettingsDoor { general, agents };

/// The sections of the window, in the order of the data model.
enum class SettingsSection {
    profile,
    account,
    privacySecurity,
    agents,
    capabilities,
    agentTools,
    notification,
    storage,
    language,
    appearance,
    about,
};

/// The tools of the agents door's Toolbox.
enum class AgentTool { screenshot, browser };

/// The door a request opens: the given one, else `agents` for the agents door's sections.
SettingsDoor resolveSettingsDoor(std::optional<SettingsDoor> door, std::optional<SettingsSection> initialSection);
/// The section a request shows first: the given one, else the door's first.
SettingsSection resolveSettingsSection(SettingsDoor door, std::optional<SettingsSection> initialSection);

class DesktopSettingsWindow {
public:
    virtual ~DesktopSettingsWindow() = default;
    /// Opens the window (or brings it forward) at `door` and `initialSection`, each resolved as
    /// `resolveSettingsDoor` and `resolveSettingsSection` say when absent.
    virtual void showDesktopSettingsWindow(QWidget* context, std::optional<SettingsDoor> door,
                                           std::optional<SettingsSection> initialSection) = 0;
};

extern const Provider<std::shared_ptr<DesktopSettingsWindow>> desktopSettingsWindowProvider;

/// Opens the installed window; false (and a log line) when none is installed.
bool openDesktopSettings(ProviderContainer& container, QWidget* context, std::optional<SettingsDoor> door,
                         std::optional<SettingsSection> initialSection = std::nullopt);

// ---- Panes other features build into the window ----

/// A capability's settings pane for `serviceId`. `onServiceRemoved` runs when the user removed the
/// service from the pane.
using CapabilityPaneBuilder =
    std::function<QWidget*(ProviderContainer& container, const QString& serviceId, std::function<void()> onServiceRemoved,
                           QWidget* parent)>;
extern const Provider<CapabilityPaneBuilder> capabilityPaneBuilderProvider;

/// A pane with no arguments: authorized sites, screenshot settings, history sync, archive export
/// and import, and the About page's update link.
using SettingsPaneBuilder = std::function<QWidget*(ProviderContainer& container, QWidget* parent)>;
extern const Provider<SettingsPaneBuilder> authorizedSitesPaneBuilderProvider;
extern const Provider<SettingsPaneBuilder> snapSettingsPageBuilderProvider;
extern const Provider<SettingsPaneBuilder> syncHistoryPageBuilderProvider;
extern const Provider<SettingsPaneBuilder> archiveExportPageBuilderProvider;
extern const Provider<SettingsPaneBuilder> archiveImportPageBuilderProvider;
extern const Provider<SettingsPaneBuilder> updateCheckLinkBuilderProvider;

}  // namespace ostrel
