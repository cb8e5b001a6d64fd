#pragma once

// The activity levels of an agent in a group, as stops along one slider: "@ only" (answer only
// when mentioned), then answering everything after a pause, from the longest pause to none.
#include <QList>
#include <QString>
#include <array>
#include <optional>

namespace ostrel {

class AppLocalizations;

/// The pauses every slider offers, in this order.
inline constexpr std::array<qint64, 3> agentActivityPresets{60, 5, 1};

struct AgentActivityStop {
    /// "mention" or "all".
    QString replyMode;
    /// The pause before answering a batch; none for "@ only".
    std::optional<qint64> seconds;

    static AgentActivityStop mentionOnly() { return {QStringLiteral("mention"), std::nullopt}; }
    static AgentActivityStop replyAll(qint64 seconds) { return {QStringLiteral("all"), seconds}; }
    /// A pause that is not one of the presets.
    bool isCustom() const;
    friend bool operator==(const AgentActivityStop&, const AgentActivityStop&) = default;
};

enum class AgentActivityUnit { realtime, seconds, minutes, hours };

/// "@ only", then one reply-all stop per preset and `customSeconds` (when positive and not a
/// preset), from the longest pause to the shortest.
QList<AgentActivityStop> agentActivityStops(qint64 customSeconds);

/// The slider position of a reply mode and pause: 0 for "mention"; else the stop of that pause,
/// or (for a pause no stop has) the reply-all stop nearest to it, the earlier one on a tie.
int agentActivityIndex(const QString& replyMode, qint64 seconds);

/// The stop at `index`, clamped to the list.
AgentActivityStop agentActivityStopAt(const QList<AgentActivityStop>& stops, int index);

/// The unit a pause reads in, and its count in that unit: one second is real time, whole hours
/// from an hour read in hours, whole minutes from a minute in minutes, the rest in seconds.
std::pair<AgentActivityUnit, qint64> agentActivityUnitOf(qint64 seconds);

/// "@ only", "Real-time", "2h", "1m" or "10s".
QString agentActivityStopLabel(const AgentActivityStop& stop, const AppLocalizations& texts);

}  // namespace ostrel
