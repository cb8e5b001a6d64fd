#pragma once

// What each section of the settings window shows. The general door's sections are one table
// (settingsSectionEntry): a section's label, icon and page factory, so a section's page is added
// or replaced in one place without touching the window's layout. The agents door's panes depend
// on the window's expansion state and live in agents_door_panes.h.
#include "app/core/shell/desktop_settings_window.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace ostrel {

class ProviderContainer;
struct ApiServiceState;
struct SettingsWindowState;

/// Builds a section's page; the window owns it.
using SettingsSectionPageFactory = QWidget* (*)(ProviderContainer& container);

struct SettingsSectionEntry {
    QString label;
    int icon = 0;
    /// Null for the agents door's sections, whose panes follow the window's state.
    SettingsSectionPageFactory page = nullptr;
};

/// The sidebar entry and page of `section`.
SettingsSectionEntry settingsSectionEntry(SettingsSection section);
/// The general door's sections in sidebar order.
QList<SettingsSection> generalDoorSections();

QString agentToolLabel(AgentTool tool);
int agentToolIcon(AgentTool tool);

struct ConfiguredService {
    QString id;
    QString name;
};
/// The added services of `ids` that name a known host, in order, with their display names.
QList<ConfiguredService> configuredServices(ProviderContainer& container, const QStringList& ids,
                                            const ApiServiceState& api);
/// The ids of configuredServices, read now.
QStringList configuredServiceIds(ProviderContainer& container);

/// The page the detail pane shows for `state`.
QWidget* buildSettingsPane(ProviderContainer& container, const SettingsWindowState& state);

}  // namespace ostrel
