/*
 * Maps settings sections to their titles, icons and panes. settingsSectionEntry() holds the table,
 * and buildSettingsPane() turns the window's state into a widget, choosing some panes itself and
 * taking the others from the table's factories. The rest labels the agent tools and resolves the
 * ids of added services into those the host catalog returns.
 */
#include "app/features/settings/presentation/settings_section_pages.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/features/local_agents/logic/api_service_provider.h"
#include "app/features/settings/presentation/about_desktop.h"
#include "app/features/settings/presentation/account_management_desktop.h"
#include "app/features/settings/presentation/agents_door_panes.h"
#include "app/features/settings/presentation/display_settings_desktop.h"
#include "app/features/settings/presentation/edit_profile_desktop.h"
#include "app/features/settings/presentation/privacy_security_desktop.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/features/settings/presentation/storage_management_desktop.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QHash>

namespace ostrel {

namespace {

QWidget* profilePage(ProviderContainer& container) { return new EditProfileDesktop(container); }
QWidget* accountPage(ProviderContainer& container) { return new AccountManagementDesktop(container); }
QWidget* privacyPage(ProviderContainer& container) { return new PrivacySecurityDesktop(container); }
QWidget* storagePage(ProviderContainer& container) { return new StorageManagementDesktop(container); }
QWidget* notificationPage(ProviderContainer& container) { return new NotificationSettingsDesktop(container); }
QWidget* languagePage(ProviderContainer& container) { return new LanguageSettingsDesktop(container); }
QWidget* appearancePage(ProviderContainer& container) { return new AppearanceSettingsDesktop(container); }
QWidget* aboutPage(ProviderContainer& container) { return new AboutDesktop(container); }

}  // namespace

// The titles are in the language active at the call, so an entry kept across a language change
// goes stale.
SettingsSectionEntry settingsSectionEntry(SettingsSection section) {
    const AppLocalizations& l10n = activeAppLocalizations();
    using S = SettingsSection;
    switch (section) {
    case S::profile: return {l10n.profileTitle(), icons::kPerson, profilePage};
    case S::account: return {l10n.settingsAccount(), icons::kMailOutline, accountPage};
    case S::privacySecurity: return {l10n.mePrivacySecurity(), icons::kLockOutline, privacyPage};
    // This section and the next two have no factory, because buildSettingsPane() picks their panes
    // itself, for two of them depending on whether they are expanded.
    case S::agents: return {l10n.meMyAgents(), icons::kSmartToy, nullptr};
    case S::capabilities: return {l10n.localAgentsServicesTitle(), icons::kApps, nullptr};
    case S::agentTools: return {l10n.settingsAgentTools(), icons::kTune, nullptr};
    case S::notification: return {l10n.settingsNotifications(), icons::kCampaign, notificationPage};
    case S::storage: return {l10n.settingsStorage(), icons::kFolder, storagePage};
    case S::language: return {l10n.settingsLanguage(), icons::kLanguage, languagePage};
    case S::appearance: return {l10n.settingsAppearance(), icons::kWallpaper, appearancePage};
    case S::about: return {l10n.settingsAbout(), icons::kInfoOutlineAlt, aboutPage};
    }
    // Reached only by a value outside the enum's cases; the empty entry has no factory.
    return {};
}

// Lists exactly the sections that have a page factory in the table above. A new section with a
// factory has to be added here as well.
QList<SettingsSection> generalDoorSections() {
    using S = SettingsSection;
    return {S::profile, S::account, S::privacySecurity, S::notification, S::storage, S::language, S::appearance, S::about};
}

// Anything other than screenshot is labelled as the browser, here and in agentToolIcon(), so a
// further tool needs a change in both.
QString agentToolLabel(AgentTool tool) {
    const AppLocalizations& l10n = activeAppLocalizations();
    return tool == AgentTool::screenshot ? l10n.screenshotCapture() : l10n.settingsAgentToolBrowser();
}

int agentToolIcon(AgentTool tool) { return tool == AgentTool::screenshot ? icons::kImage : icons::kLink; }

QList<ConfiguredService> configuredServices(ProviderContainer& container, const QStringList& ids,
                                            const ApiServiceState& api) {
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container.read(localAgentHostCatalogProvider);
    // Without a catalog no id can be resolved, so the list is empty even when services have been
    // added.
    if (!catalog) return {};
    // Display names from the API configurations, keyed by id, for the catalog to use. The result
    // follows the hosts the catalog returns and may differ from ids.
    QHash<QString, QString> names;
    for (const auto& [id, config] : api.configs) names.insert(id, config.displayName);
    QList<ConfiguredService> services;
    for (const auto& host : catalog->localAgentServices(ids, names)) services.append({host->id(), host->displayName()});
    return services;
}

// Reads both states once at the call, so the result is a snapshot that does not follow later
// changes.
QStringList configuredServiceIds(ProviderContainer& container) {
    QStringList ids;
    for (const ConfiguredService& service :
         configuredServices(container, container.read(addedLocalAgentServicesProvider).state(),
                            container.read(apiServiceConfigProvider).state()))
        ids.append(service.id);
    return ids;
}

// Returns a new widget without a parent, which the caller has to place. Capabilities and agent
// tools show the landing pane until expanded: agentTools with toolsExpanded false gives
// AgentsDoorLanding, and with true the pane for state.tool.
QWidget* buildSettingsPane(ProviderContainer& container, const SettingsWindowState& state) {
    switch (state.section) {
    case SettingsSection::agents: return new AgentsSectionPane(container);
    case SettingsSection::capabilities:
        if (!state.capabilitiesExpanded) return new AgentsDoorLanding(container);
        return new CapabilitySectionPane(container);
    case SettingsSection::agentTools:
        if (!state.toolsExpanded) return new AgentsDoorLanding(container);
        return buildAgentToolPane(container, state.tool);
    default: break;
    }
    if (const SettingsSectionPageFactory page = settingsSectionEntry(state.section).page) return page(container);
    // A section without a factory still gets a blank widget, so the caller need not handle null.
    return new QWidget;
}

}  // namespace ostrel
