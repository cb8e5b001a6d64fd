#include "app/features/settings/presentation/settings_section_pages.h"

#include "app/core/providers/local_agent_prefs_providers.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/local_agent/local_agent_host.h"
#include "app/core/services/local_agent/local_agent_hosts.h"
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

constexpr int kProfileIcon = 0xF006C;       // person
constexpr int kAccountIcon = 0xE3C3;       // mail_outline
constexpr int kPrivacyIcon = 0xE3B1;       // lock_outline
constexpr int kAgentsIcon = 0xF3A8;        // smart_toy
constexpr int kCapabilitiesIcon = 0xE0B7;  // apps
constexpr int kToolsIcon = 0xF0258;        // tune
constexpr int kNotificationIcon = 0xEF27;  // campaign
constexpr int kStorageIcon = 0xF77E;       // folder
constexpr int kLanguageIcon = 0xF85A;      // language
constexpr int kAppearanceIcon = 0xF4AD;    // wallpaper
constexpr int kAboutIcon = 0xF815;         // info_outline
constexpr int kScreenshotIcon = 0xF120;    // image
constexpr int kBrowserIcon = 0xE3C8;       // link

QWidget* profilePage(ProviderContainer& container) { return new EditProfileDesktop(container); }
QWidget* accountPage(ProviderContainer& container) { return new AccountManagementDesktop(container); }
QWidget* privacyPage(ProviderContainer& container) { return new PrivacySecurityDesktop(container); }
QWidget* storagePage(ProviderContainer& container) { return new StorageManagementDesktop(container); }
QWidget* notificationPage(ProviderContainer& container) { return new NotificationSettingsDesktop(container); }
QWidget* languagePage(ProviderContainer& container) { return new LanguageSettingsDesktop(container); }
QWidget* appearancePage(ProviderContainer& container) { return new AppearanceSettingsDesktop(container); }
QWidget* aboutPage(ProviderContainer& container) { return new AboutDesktop(container); }

}  // namespace

SettingsSectionEntry settingsSectionEntry(SettingsSection section) {
    const AppLocalizations& l10n = activeAppLocalizations();
    using S = SettingsSection;
    switch (section) {
    case S::profile: return {l10n.profileTitle(), kProfileIcon, profilePage};
    case S::account: return {l10n.settingsAccount(), kAccountIcon, accountPage};
    case S::privacySecurity: return {l10n.mePrivacySecurity(), kPrivacyIcon, privacyPage};
    case S::agents: return {l10n.meMyAgents(), kAgentsIcon, nullptr};
    case S::capabilities: return {l10n.localAgentsServicesTitle(), kCapabilitiesIcon, nullptr};
    case S::agentTools: return {l10n.settingsAgentTools(), kToolsIcon, nullptr};
    case S::notification: return {l10n.settingsNotifications(), kNotificationIcon, notificationPage};
    case S::storage: return {l10n.settingsStorage(), kStorageIcon, storagePage};
    case S::language: return {l10n.settingsLanguage(), kLanguageIcon, languagePage};
    case S::appearance: return {l10n.settingsAppearance(), kAppearanceIcon, appearancePage};
    case S::about: return {l10n.settingsAbout(), kAboutIcon, aboutPage};
    }
    return {};
}

QList<SettingsSection> generalDoorSections() {
    using S = SettingsSection;
    return {S::profile, S::account, S::privacySecurity, S::notification, S::storage, S::language, S::appearance, S::about};
}

QString agentToolLabel(AgentTool tool) {
    const AppLocalizations& l10n = activeAppLocalizations();
    return tool == AgentTool::screenshot ? l10n.screenshotCapture() : l10n.settingsAgentToolBrowser();
}

int agentToolIcon(AgentTool tool) { return tool == AgentTool::screenshot ? kScreenshotIcon : kBrowserIcon; }

QList<ConfiguredService> configuredServices(ProviderContainer& container, const QStringList& ids,
                                            const ApiServiceState& api) {
    const std::shared_ptr<LocalAgentHostCatalog> catalog = *container.read(localAgentHostCatalogProvider);
    if (!catalog) return {};
    QHash<QString, QString> names;
    for (const auto& [id, config] : api.configs) names.insert(id, config.displayName);
    QList<ConfiguredService> services;
    for (const auto& host : catalog->localAgentServices(ids, names)) services.append({host->id(), host->displayName()});
    return services;
}

QStringList configuredServiceIds(ProviderContainer& container) {
    QStringList ids;
    for (const ConfiguredService& service :
         configuredServices(container, container.read(addedLocalAgentServicesProvider).state(),
                            container.read(apiServiceConfigProvider).state()))
        ids.append(service.id);
    return ids;
}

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
    return new QWidget;
}

}  // namespace ostrel
