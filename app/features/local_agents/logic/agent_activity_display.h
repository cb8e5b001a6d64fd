#pragma once

// Which command the agents page shows on an agent's live line. A command that just ended stays
// on screen briefly, so the caller keeps the pinned run id and time between calls.
#include "app/features/local_agents/logic/agent_activity_provider.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct ActivityLine {
    AgentCommandRun run;
    bool ended = false;

    friend bool operator==(const ActivityLine&, const ActivityLine&) = default;
};

struct ActivityLineResolution {
    std::optional<ActivityLine> line;
    std::optional<QString> pinnedId;
    std::optional<QDateTime> pinnedAt;

    friend bool operator==(const ActivityLineResolution&, const ActivityLineResolution&) = default;
};

/// The last run live at `now` that started at least a second ago; without one, the pinned run
/// (shown as ended unless it still runs) for 2 seconds after it was last pinned.
ActivityLineResolution resolveActivityLine(const std::optional<QString>& pinnedId,
                                           const std::optional<QDateTime>& pinnedAt, const QDateTime& now,
                                           const QList<AgentCommandRun>& runs);

}  // namespace ostrel
