#pragma once

#include "app/features/local_agents/data/group_settings.h"

#include <QHash>
#include <QString>

namespace ostrel {

/// The agent's settings per group as last fetched. A fetch replaces the whole map, and only when
/// no later fetch has begun, so an answer that arrives late never undoes a newer one.
class GroupSettingsCache {
public:
    /// Starts a fetch; its generation.
    quint64 beginFetch() { return ++m_generation; }
    /// False, and nothing changes, when a later fetch has begun.
    bool replaceAll(quint64 generation, QHash<QString, GroupSettings> settings) {
        if (generation != m_generation) return false;
        m_settings = std::move(settings);
        return true;
    }
    /// The stored settings, or the defaults.
    GroupSettings forChat(const QString& chatId) const { return m_settings.value(chatId, GroupSettings{}); }

private:
    QHash<QString, GroupSettings> m_settings;
    quint64 m_generation = 0;
};

}  // namespace ostrel
