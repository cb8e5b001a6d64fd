/*
 * Puts an agent's reply mode and pause on one row of stops, finds the current position in it and
 * names each stop. The row depends on the pause, so an index only has meaning with the list built
 * from the same seconds: 5 seconds is index 2 normally, but index 3 once a 10 second stop joins.
 */
#include "app/features/chat/presentation/groups/agent_activity_level.h"

#include "app/l10n/app_localizations.h"

#include <algorithm>

namespace ostrel {

bool AgentActivityStop::isCustom() const {
    return seconds && std::find(agentActivityPresets.cbegin(), agentActivityPresets.cend(), *seconds) ==
                          agentActivityPresets.cend();
}

QList<AgentActivityStop> agentActivityStops(qint64 customSeconds) {
    QList<qint64> delays(agentActivityPresets.cbegin(), agentActivityPresets.cend());
    // A preset or a value of zero or less adds nothing, so the list has four or five stops.
    if (customSeconds > 0 && !delays.contains(customSeconds)) delays.append(customSeconds);
    std::sort(delays.begin(), delays.end(), std::greater<>());
    QList<AgentActivityStop> stops{AgentActivityStop::mentionOnly()};
    for (const qint64 delay : delays) stops.append(AgentActivityStop::replyAll(delay));
    return stops;
}

int agentActivityIndex(const QString& replyMode, qint64 seconds) {
    if (replyMode == QLatin1String("mention")) return 0;
    const QList<AgentActivityStop> stops = agentActivityStops(seconds);
    for (int i = 0; i < stops.size(); ++i) {
        if (stops[i].seconds == seconds) return i;
    }
    // A positive pause has its own stop and was found above, so only zero or less gets here: for 0
    // the distances are 60, 5 and 1, giving index 3. Index 0 is left out because it has no seconds
    // to read.
    int nearest = 1;
    for (int i = 2; i < stops.size(); ++i) {
        if (std::abs(*stops[i].seconds - seconds) < std::abs(*stops[nearest].seconds - seconds)) nearest = i;
    }
    return nearest;
}

AgentActivityStop agentActivityStopAt(const QList<AgentActivityStop>& stops, int index) {
    // The list must hold at least one stop, or the upper bound falls below the lower.
    return stops[std::clamp(index, 0, int(stops.size()) - 1)];
}

std::pair<AgentActivityUnit, qint64> agentActivityUnitOf(qint64 seconds) {
    if (seconds == 1) return {AgentActivityUnit::realtime, 1};
    // Only exact multiples move up a unit: 7200 is 2 hours, 5400 is 90 minutes, 90 stays 90
    // seconds.
    if (seconds >= 3600 && seconds % 3600 == 0) return {AgentActivityUnit::hours, seconds / 3600};
    if (seconds >= 60 && seconds % 60 == 0) return {AgentActivityUnit::minutes, seconds / 60};
    return {AgentActivityUnit::seconds, seconds};
}

QString agentActivityStopLabel(const AgentActivityStop& stop, const AppLocalizations& texts) {
    if (!stop.seconds) return texts.agentGovernanceActivityMention();
    const auto [unit, count] = agentActivityUnitOf(*stop.seconds);
    switch (unit) {
        case AgentActivityUnit::realtime: return texts.agentGovernanceActivityRealtime();
        case AgentActivityUnit::hours: return texts.agentGovernanceActivityHours(count);
        case AgentActivityUnit::minutes: return texts.agentGovernanceActivityMinutes(count);
        case AgentActivityUnit::seconds: break;
    }
    return texts.agentGovernanceActivitySeconds(count);
}

}  // namespace ostrel
