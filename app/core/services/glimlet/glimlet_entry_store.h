#pragma once

// The signed-in user's Glimlet bookkeeping in the preferences store: the recent and pinned lists
// (string lists of entry JSON texts) and the launcher page's agent order, each under a key ending
// in ":" + the user id, so two users of one machine never see each other's lists.
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/framework/time/scheduler.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <qcoro/qcorotask.h>

namespace ostrel {

class Preferences;

class GlimletEntryStore {
public:
    virtual ~GlimletEntryStore() = default;
    virtual QCoro::Task<QList<GlimletEntry>> loadPinned(QString userId) = 0;
    /// The recent list without entries older than 30 days; what was pruned is written back.
    virtual QCoro::Task<QList<GlimletEntry>> loadRecent(QString userId) = 0;
    /// Puts the entry at the head of the recent list and returns the new list.
    virtual QCoro::Task<QList<GlimletEntry>> recordOpened(QString userId, GlimletEntry entry) = 0;
    virtual QCoro::Task<void> removeByHost(QString userId, QString host) = 0;
    /// Replaces the entries of the entry's host in both lists.
    virtual QCoro::Task<void> updateEntry(QString userId, GlimletEntry entry) = 0;
    virtual QCoro::Task<QStringList> loadDesktopAgentOrder(QString userId) = 0;
    virtual QCoro::Task<void> saveDesktopAgentOrder(QString userId, QStringList order) = 0;
};

/// Each operation reads, changes and writes its lists within one event-loop turn, so operations
/// started together never lose each other's changes.
class SharedPreferencesGlimletEntryStore final : public GlimletEntryStore {
public:
    static QString recentKey(const QString& userId) { return QStringLiteral("glimlet_recent:") + userId; }
    static QString pinnedKey(const QString& userId) { return QStringLiteral("glimlet_pinned:") + userId; }
    static QString agentOrderKey(const QString& userId) {
        return QStringLiteral("glimlet_desktop_agent_order:") + userId;
    }

    SharedPreferencesGlimletEntryStore(std::shared_ptr<Preferences> preferences, std::shared_ptr<Scheduler> scheduler);

    QCoro::Task<QList<GlimletEntry>> loadPinned(QString userId) override;
    QCoro::Task<QList<GlimletEntry>> loadRecent(QString userId) override;
    QCoro::Task<QList<GlimletEntry>> recordOpened(QString userId, GlimletEntry entry) override;
    QCoro::Task<void> removeByHost(QString userId, QString host) override;
    QCoro::Task<void> updateEntry(QString userId, GlimletEntry entry) override;
    QCoro::Task<QStringList> loadDesktopAgentOrder(QString userId) override;
    QCoro::Task<void> saveDesktopAgentOrder(QString userId, QStringList order) override;

private:
    QList<GlimletEntry> readList(const QString& key) const;
    void writeList(const QString& key, const QList<GlimletEntry>& entries);
    QList<GlimletEntry> prunedRecent(const QString& userId);

    std::shared_ptr<Preferences> m_preferences;
    std::shared_ptr<Scheduler> m_scheduler;
};

}  // namespace ostrel
