#pragma once

// App-lifetime state shared by pages: repeated taps on a tab and agents paired a moment ago.
#include "app/framework/state/notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/time/scheduler.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <memory>

namespace ostrel {

/// Tab key → how often the tab was tapped again while shown; pages react to their counter.
class TabDoubleTapNotifier final : public Notifier<QHash<QString, int>> {
public:
    explicit TabDoubleTapNotifier(Ref ref) : Notifier(std::move(ref)) {}
    void request(const QString& tabKey);
};

/// Agents paired within the last 120 s.
class RecentlyPairedAgents final : public Notifier<QSet<QString>> {
public:
    static constexpr std::chrono::seconds window{120};
    RecentlyPairedAgents(Ref ref, std::shared_ptr<Scheduler> scheduler);
    /// Keeps `agentId` for 120 s from now (a repeat restarts the window).
    void mark(const QString& agentId);

private:
    std::shared_ptr<Scheduler> m_scheduler;
    QHash<QString, std::shared_ptr<ScopedTimer>> m_timers;
};

extern const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider;
extern const NotifierProvider<RecentlyPairedAgents> recentlyPairedAgentsProvider;

}  // namespace ostrel
