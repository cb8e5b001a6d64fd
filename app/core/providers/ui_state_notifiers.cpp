/*
 * Keeps two small pieces of shared page state: a counter per tab key and a set of agent ids that
 * empties itself. Marking an agent publishes it and starts a timer for that id, whose callback
 * takes the id out again.
 */
#include "app/core/providers/ui_state_notifiers.h"

#include "app/framework/time/time_providers.h"

namespace ostrel {

void TabDoubleTapNotifier::request(const QString& tabKey) {
    QHash<QString, int> next = state();
    // A missing key starts at 0, so the first request publishes 1. The count only grows, which
    // makes a repeated tap a visible state change.
    next[tabKey] += 1;
    setState(std::move(next));
}

RecentlyPairedAgents::RecentlyPairedAgents(Ref ref, std::shared_ptr<Scheduler> scheduler)
    : Notifier(std::move(ref)), m_scheduler(std::move(scheduler)) {}

void RecentlyPairedAgents::mark(const QString& agentId) {
    if (agentId.isEmpty()) return;
    // Dropping the old timer first keeps an earlier mark from ending the new window.
    m_timers.remove(agentId);
    QSet<QString> next = state();
    next.insert(agentId);
    setState(std::move(next));
    auto timer = std::make_shared<ScopedTimer>();
    *timer = m_scheduler->singleShot(window, this, [this, agentId] {
        m_timers.remove(agentId);
        QSet<QString> without = state();
        without.remove(agentId);
        setState(std::move(without));
    });
    m_timers.insert(agentId, std::move(timer));
}

const NotifierProvider<TabDoubleTapNotifier> tabDoubleTapProvider{
    QStringLiteral("tabDoubleTapProvider"), [](Ref& ref) { return std::make_unique<TabDoubleTapNotifier>(ref); }};

const NotifierProvider<RecentlyPairedAgents> recentlyPairedAgentsProvider{
    QStringLiteral("recentlyPairedAgentsProvider"),
    [](Ref& ref) { return std::make_unique<RecentlyPairedAgents>(ref, *ref.watch(schedulerProvider)); }};

}  // namespace ostrel
