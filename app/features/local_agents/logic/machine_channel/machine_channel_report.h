#pragma once

// The message that sums up a label's live terminal sessions for the owner while they are away.
#include "app/features/local_agents/logic/machine_channel/machine_channel_copy.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

struct SessionReportEntry {
    /// The session's label (its project folder's name).
    QString label;
    std::optional<SessionStats> stats;
};

/// Below 1000 the digits; else thousands with one decimal below 10k ("1.5k", "10.0k" for 9999),
/// and whole thousands from there ("12k").
QString sessionTokenForm(qint64 tokens);

/// The header, an empty line, then one line per entry; none for no entries.
std::optional<QString> composeSessionReport(const QList<SessionReportEntry>& entries,
                                            const MachineChannelReportCopy& copy);

}  // namespace ostrel
