#pragma once

// The words of the agents page's activity timeline and agent cards.
#include <QDateTime>
#include <QString>
#include <chrono>

namespace ostrel {

class AppLocalizations;
struct AgentCommandRun;

/// "for 1h 2m", "for 2m 5s" or "for 3s"; a negative duration counts as zero.
QString activityElapsedLabel(std::chrono::milliseconds elapsed, const AppLocalizations& l10n);

/// "Running", "Ended", "Ended with an error" or "Could not confirm it ended".
QString activityStateLabel(const AgentCommandRun& run, const AppLocalizations& l10n);

/// The next scheduled run: "HH:MM" for today (or an earlier day), "tomorrow HH:MM", else the
/// month and day at the clock. Days are calendar days in the zone of `time`.
QString agentNextRunLabel(const AppLocalizations& l10n, const QDateTime& time, const QDateTime& now);

/// The agent's last turn: just now, minutes, hours, yesterday or days ago.
QString agentLastTurnLabel(const QDateTime& time, const AppLocalizations& l10n, const QDateTime& now);

}  // namespace ostrel
