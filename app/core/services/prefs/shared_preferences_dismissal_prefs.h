#pragma once

#include "app/core/services/prefs/dismissal_prefs.h"

#include <memory>

namespace ostrel {

class Preferences;

class SharedPreferencesGroupAnnouncementPrefs final : public GroupAnnouncementPrefs {
public:
    static inline const QString keyPrefix = QStringLiteral("group_announcement_dismissed:");

    explicit SharedPreferencesGroupAnnouncementPrefs(std::shared_ptr<Preferences> preferences);

    /// Numbers load as their integer part and null as 0; a stored text that is no JSON object
    /// loads as the empty map, and a member of any other type fails the whole load (empty map).
    QCoro::Task<QHash<QString, qint64>> loadDismissed(const QString& userId) override;
    QCoro::Task<void> setDismissed(const QString& userId, const QString& groupId, qint64 revision) override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

class SharedPreferencesAgentPluginUpdatePrefs final : public AgentPluginUpdatePrefs {
public:
    static inline const QString keyPrefix = QStringLiteral("agent_plugin_update_dismissed:");

    explicit SharedPreferencesAgentPluginUpdatePrefs(std::shared_ptr<Preferences> preferences);

    /// Only members whose value is a string are kept.
    QCoro::Task<QHash<QString, QString>> load(const QString& userId) override;
    QCoro::Task<void> setDismissed(const QString& userId, const QString& agentId, const QString& version) override;

private:
    std::shared_ptr<Preferences> m_preferences;
};

}  // namespace ostrel
