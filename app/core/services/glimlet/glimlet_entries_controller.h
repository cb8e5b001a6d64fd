#pragma once

// The signed-in user's Glimlet bookkeeping as the launcher page shows it: pinned and recent
// entries from the per-user store, and which hosts run (warm) or are in use (active) in the
// runtime registry and the native windows.
#include "app/core/services/glimlet/glimlet_entry.h"
#include "app/core/services/glimlet/glimlet_entry_store.h"
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class GlimletRuntimeRegistry;
class GlimletWindows;
class Scheduler;

struct GlimletEntriesState {
    QList<GlimletEntry> pinned;
    QList<GlimletEntry> recent;
    QSet<QString> warmHosts;
    QSet<QString> activeHosts;

    /// The first entry of the host in `recent`, else in `pinned`.
    std::optional<GlimletEntry> entryFor(const QString& host) const;
    bool isPinned(const QString& host) const;
    /// The hosts of every pinned and recent entry, lower case.
    QSet<QString> openedHosts() const;
};

class GlimletEntriesController final : public Notifier<GlimletEntriesState> {
public:
    /// Subscribes to the registry and the windows (either may be null), computes the running hosts
    /// and loads the user's lists. `userId` empty: nobody is signed in, and every operation does
    /// nothing.
    GlimletEntriesController(Ref ref, std::shared_ptr<GlimletEntryStore> store,
                             std::shared_ptr<GlimletRuntimeRegistry> registry, std::shared_ptr<GlimletWindows> windows,
                             std::shared_ptr<Scheduler> scheduler, QString userId);

    /// Puts the URL's Glimlet at the head of the recent list. An empty name, icon or owner keeps
    /// what an earlier opening recorded.
    QCoro::Task<void> recordOpened(QString url, QString name = {}, QString iconUrl = {}, QString ownerAgentId = {});
    std::optional<GlimletEntry> entryForUrl(const QString& url) const;
    QCoro::Task<void> reloadForUser();
    QCoro::Task<void> remove(GlimletEntry entry);
    /// Stores the name and icon read from the page; an empty part keeps the stored one, and an
    /// unchanged identity writes nothing.
    QCoro::Task<void> recordResolvedIdentity(QString host, QString name, QString iconUrl);
    /// Removes the agent's entries and the given hosts, and closes their windows.
    QCoro::Task<void> removeOwnedByAgent(QString agentId, QStringList hosts);
    /// Removes the agent's entries whose host is no longer among `currentHosts`; windows stay.
    QCoro::Task<void> reconcileOwnedAgentGlimlet(QString agentId, QStringList currentHosts);
    /// Releases every runtime and closes every Glimlet window.
    void closeAllRunning();

private:
    void refreshRunningHosts();
    QCoro::Task<void> removeHostsOf(QSet<QString> hosts, bool closeWindows);

    std::shared_ptr<GlimletEntryStore> m_store;
    std::shared_ptr<GlimletRuntimeRegistry> m_registry;
    std::shared_ptr<GlimletWindows> m_windows;
    std::shared_ptr<Scheduler> m_scheduler;
    QString m_userId;
};

/// The agent order of the desktop launcher page.
class GlimletDesktopOrder final : public Notifier<QStringList> {
public:
    GlimletDesktopOrder(Ref ref, std::shared_ptr<GlimletEntryStore> store, QString userId);
    QCoro::Task<void> load();
    /// Shows the order at once, then stores it for the signed-in user.
    QCoro::Task<void> setOrder(QStringList order);

private:
    std::shared_ptr<GlimletEntryStore> m_store;
    QString m_userId;
};

extern const Provider<std::shared_ptr<GlimletEntryStore>> glimletEntryStoreProvider;
/// Rebuilt, and so reloaded, whenever the signed-in user's id changes.
extern const NotifierProvider<GlimletEntriesController> glimletEntriesControllerProvider;
extern const NotifierProvider<GlimletDesktopOrder> glimletDesktopOrderProvider;

}  // namespace ostrel
