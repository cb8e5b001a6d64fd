/*
 * Resolves which door and section a settings request means, and forwards requests to whichever
 * window has been installed. The window and the pane builders are reached through providers that
 * start out empty, so this code depends only on their interfaces. openDesktopSettings() passes the
 * door and section on as given; the two resolve functions are there for turning absent values into
 * definite ones.
 */
#include "app/core/shell/desktop_settings_window.h"

#include "app/framework/state/provider_container.h"

#include <QDebug>

namespace ostrel {

const Provider<std::shared_ptr<DesktopSettingsWindow>> desktopSettingsWindowProvider(
    QStringLiteral("desktopSettingsWindowProvider"), [](Ref&) { return std::shared_ptr<DesktopSettingsWindow>(); });

SettingsDoor resolveSettingsDoor(std::optional<SettingsDoor> door, std::optional<SettingsSection> initialSection) {
    // A given door wins even if the section belongs to the other one; the two are not checked
    // against each other.
    if (door) return *door;
    if (!initialSection) return SettingsDoor::general;
    // Only these three sections lead to the agents door. A section added to the enum falls to the
    // general door unless it is listed here.
    switch (*initialSection) {
    case SettingsSection::agents:
    case SettingsSection::capabilities:
    case SettingsSection::agentTools: return SettingsDoor::agents;
    default: return SettingsDoor::general;
    }
}

// Expects a door that is already resolved. With no door and no section, resolveSettingsDoor()
// gives general, and this then gives profile.
SettingsSection resolveSettingsSection(SettingsDoor door, std::optional<SettingsSection> initialSection) {
    if (initialSection) return *initialSection;
    return door == SettingsDoor::agents ? SettingsSection::agents : SettingsSection::profile;
}

bool openDesktopSettings(ProviderContainer& container, QWidget* context, std::optional<SettingsDoor> door,
                         std::optional<SettingsSection> initialSection) {
    if (container.isDisposed()) return false;
    // Copies the shared pointer, so the window object stays alive during the call even if the
    // provider's value is replaced meanwhile.
    const auto window = *container.read(desktopSettingsWindowProvider);
    if (!window) {
        qDebug().noquote() << QStringLiteral("[settings] no settings window installed");
        return false;
    }
    window->showDesktopSettingsWindow(context, door, initialSection);
    return true;
}

// The default is an empty std::function. Callers must test it first, as calling an empty one
// throws std::bad_function_call.
const Provider<CapabilityPaneBuilder> capabilityPaneBuilderProvider(QStringLiteral("capabilityPaneBuilderProvider"),
                                                                    [](Ref&) { return CapabilityPaneBuilder(); });

namespace {
// Gives each pane a provider of its own, with its own name and an empty builder as the default.
Provider<SettingsPaneBuilder> nullPaneBuilder(const char* name) {
    return Provider<SettingsPaneBuilder>(QString::fromLatin1(name), [](Ref&) { return SettingsPaneBuilder(); });
}
}  // namespace

// These objects are built by a function call at start-up. Static initialisers in other source
// files must not use them, because the order between files is not fixed.
const Provider<SettingsPaneBuilder> authorizedSitesPaneBuilderProvider = nullPaneBuilder("authorizedSitesPaneBuilderProvider");
const Provider<SettingsPaneBuilder> snapSettingsPageBuilderProvider = nullPaneBuilder("snapSettingsPageBuilderProvider");
const Provider<SettingsPaneBuilder> syncHistoryPageBuilderProvider = nullPaneBuilder("syncHistoryPageBuilderProvider");
const Provider<SettingsPaneBuilder> archiveExportPageBuilderProvider = nullPaneBuilder("archiveExportPageBuilderProvider");
const Provider<SettingsPaneBuilder> archiveImportPageBuilderProvider = nullPaneBuilder("archiveImportPageBuilderProvider");
const Provider<SettingsPaneBuilder> updateCheckLinkBuilderProvider = nullPaneBuilder("updateCheckLinkBuilderProvider");

}  // namespace ostrel
