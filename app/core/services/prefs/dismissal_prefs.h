#pragma once

// What the user already dismissed, per user: group announcement revisions and agent plug-in
// update prompts. Storage failures are logged and never reach the caller.
#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>

namespace ostrel {

/// Group id → the highest announcement revision dismissed ("group_announcement_dismissed:" +
/// user id, one JSON object text).
class GroupAnnouncementPrefs {
public:
    virtual ~GroupAnnouncementPrefs() = default;
    virtual QCoro::Task<QHash<QString, qint64>> loadDismissed(const QString& userId) = 0;
    /// Reads the map, sets the one entry and writes the whole map back.
    virtual QCoro::Task<void> setDismissed(const QString& userId, const QString& groupId, qint64 revision) = 0;
};

/// Agent id → the plug-in version whose update prompt was dismissed
/// ("agent_plugin_update_dismissed:" + user id, one JSON object text).
class AgentPluginUpdatePrefs {
public:
    virtual ~AgentPluginUpdatePrefs() = default;
    virtual QCoro::Task<QHash<QString, QString>> load(const QString& userId) = 0;
    virtual QCoro::Task<void> setDismissed(const QString& userId, const QString& agentId, const QString& version) = 0;
};

}  // namespace ostrel
