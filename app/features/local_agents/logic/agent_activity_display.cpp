/*
 * Picks the one command for a live line without keeping any state: the caller feeds the returned
 * pin into the next call, and an empty result clears it. A live run goes before the pinned one.
 */
#include "app/features/local_agents/logic/agent_activity_display.h"

namespace ostrel {

ActivityLineResolution resolveActivityLine(const std::optional<QString>& pinnedId,
                                           const std::optional<QDateTime>& pinnedAt, const QDateTime& now,
                                           const QList<AgentCommandRun>& runs) {
    const AgentCommandRun* chosen = nullptr;
    // The loop runs to the end on purpose, so the last match in the list wins.
    for (const AgentCommandRun& run : runs) {
        // A command younger than a second would only flicker past.
        if (run.isLiveAt(now) && run.startedAt.msecsTo(now) >= 1000) chosen = &run;
    }
    if (chosen) {
        // The same run keeps its first pin time. Pinned at 0 s and over at 0.5 s, it stays until 2
        // s; over at 5 s, it goes at once.
        const bool samePin = pinnedId == chosen->id && pinnedAt.has_value();
        return ActivityLineResolution{.line = ActivityLine{.run = *chosen, .ended = false},
                                      .pinnedId = chosen->id,
                                      .pinnedAt = samePin ? pinnedAt : std::optional<QDateTime>(now)};
    }
    if (!pinnedId || !pinnedAt || pinnedAt->msecsTo(now) >= 2000) return {};
    for (const AgentCommandRun& run : runs) {
        if (run.id != *pinnedId) continue;
        return ActivityLineResolution{.line = ActivityLine{.run = run, .ended = run.state != AgentCommandState::running},
                                      .pinnedId = pinnedId,
                                      .pinnedAt = pinnedAt};
    }
    return {};
}

}  // namespace ostrel
