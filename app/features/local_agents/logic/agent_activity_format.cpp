/*
 * Turns durations, run states and times into localized text for the activity timeline and agent
 * cards. The functions are stateless and take the current time as an argument, so the same input
 * gives the same label.
 */
#include "app/features/local_agents/logic/agent_activity_format.h"

#include "app/core/utils/time_labels.h"
#include "app/features/local_agents/logic/agent_activity_provider.h"
#include "app/l10n/app_localizations.h"

#include <QTimeZone>
#include <algorithm>

namespace ostrel {

QString activityElapsedLabel(std::chrono::milliseconds elapsed, const AppLocalizations& l10n) {
    // 3725 s gives 62 minutes and 1 hour, so the label gets 1 and 62 % 60 = 2; the odd 5 seconds
    // are dropped.
    const qint64 seconds = std::max<qint64>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const qint64 minutes = seconds / 60;
    const qint64 hours = minutes / 60;
    if (hours >= 1) return l10n.localAgentActivityElapsedHours(hours, minutes % 60);
    if (minutes >= 1) return l10n.localAgentActivityElapsedMinutes(minutes, seconds % 60);
    return l10n.localAgentActivityElapsedSeconds(seconds);
}

QString activityStateLabel(const AgentCommandRun& run, const AppLocalizations& l10n) {
    switch (run.state) {
    case AgentCommandState::running:
        return run.awaitingApproval ? l10n.localAgentActivityAwaitingApproval() : l10n.localAgentActivityRunning();
    case AgentCommandState::finished:
        // Tested before isError, because a refused run carries an error as well. An unknown
        // isError reads as a plain finish.
        if (run.denied) return l10n.localAgentActivityDenied();
        return run.isError == true ? l10n.localAgentActivityFailed() : l10n.localAgentActivityFinished();
    case AgentCommandState::unverified:
        return l10n.localAgentActivityUnverified();
    }
    return QString();
}

QString agentNextRunLabel(const AppLocalizations& l10n, const QDateTime& time, const QDateTime& now) {
    const QString clock = time.toString(QStringLiteral("HH:mm"));
    // Compares dates, not hours: from 23:50 to 00:10 is already 1 day.
    const qint64 days = now.toTimeZone(time.timeZone()).date().daysTo(time.date());
    if (days <= 0) return clock;
    if (days == 1) return l10n.localAgentsLiveTomorrowAt(clock);
    return formatMonthDayAtClock(l10n, time.date(), clock);
}

QString agentLastTurnLabel(const QDateTime& time, const AppLocalizations& l10n, const QDateTime& now) {
    // A time in the future gives a negative number and so reads as just now.
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60) return l10n.relativeJustNow();
    const qint64 minutes = seconds / 60;
    if (minutes < 60) return l10n.relativeMinutesAgo(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24) return l10n.momentHoursAgo(hours);
    const qint64 days = hours / 24;
    // Counted in elapsed hours, unlike the next run's calendar days: 24 to 47 hours make 1 day, 48
    // make 2.
    if (days == 1) return l10n.relativeYesterday();
    return l10n.relativeDaysAgo(days);
}

}  // namespace ostrel
