#pragma once

// An agent's schedule.md: a Markdown file the owner and the agent both edit, of which only the
// entry lines ("- 09:00 daily · what") and the on-wake section are read. Every other line is kept
// exactly as written; edits add or remove whole entry lines only. ScheduleClock is the runtime's
// memory of what already fired, so a once-a-minute tick fires each entry once.
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <optional>

namespace ostrel {

class Clock;

/// The declaration order is the index order.
enum class ScheduleRepeat { once, daily, weekdays, weekends, mon, tue, wed, thu, fri, sat, sun };

/// The repeat's own name: "once", "daily", ..., "sun".
QString repeatLabel(ScheduleRepeat repeat);

/// The repeat a word names ("daily", "每天", "ONCE", ...), looked up lower-cased first and then as
/// written; none for an unknown word.
std::optional<ScheduleRepeat> repeatFromArgument(const QString& word);

/// "Now" as the schedule sees it: the clock's instant in the given zone (the system's by default).
QDateTime scheduleLocalNow(const Clock& clock, const QTimeZone& zone = QTimeZone::systemTimeZone());

/// The time with its seconds and milliseconds dropped.
QDateTime truncateToMinute(const QDateTime& time);

struct ScheduleEntry {
    /// 0 to 1439.
    int minuteOfDay = 0;
    ScheduleRepeat repeat = ScheduleRepeat::daily;
    /// Trimmed, never empty.
    QString what;
    /// The index of the source line the entry came from.
    int line = 0;
    /// Present exactly when the repeat is `once`.
    std::optional<QDate> date;

    int hour() const { return minuteOfDay / 60; }
    int minute() const { return minuteOfDay % 60; }
    /// "HH:MM".
    QString timeLabel() const;
    /// "YYYY-MM-DD", or none without a date.
    std::optional<QString> dateLabel() const;
    /// The date at the entry's hour and minute in `zone`, or none without a date.
    std::optional<QDateTime> runAt(const QTimeZone& zone) const;
    /// Date label (empty without a date), minute of day, repeat name and text, joined by "|":
    /// entries with the same key are the same entry for the clock and for removals.
    QString key() const;
    /// The entry's line: "- " + (date + " ") + "HH:MM" + " " + repeat + " · " + what.
    QString render() const;

    bool matchesDay(QDate day) const;
    bool matchesMinute(QTime time) const { return minuteOfDay == time.hour() * 60 + time.minute(); }
    /// The next run strictly after `after` (a one-off: its run time unless it lies before the
    /// minute of `after`), looking at most eight days ahead; none when there is none.
    std::optional<QDateTime> nextRunAfter(const QDateTime& after) const;

    friend bool operator==(const ScheduleEntry&, const ScheduleEntry&) = default;
};

struct AgentSchedule {
    /// The source split at CR LF, CR and LF.
    QStringList lines;
    /// In file order.
    QList<ScheduleEntry> entries;
    /// The trimmed text of the on-wake section, possibly empty.
    QString onWake;
    bool endedWithLineFeed = false;

    static AgentSchedule parse(const QString& source);
    /// The lines joined by LF, with a final LF when the source had one.
    QString render() const;

    /// A new schedule with the entry's line after the last entry, or at the end of the list region
    /// (before the first level-2 to level-6 heading, above the blank lines in front of it).
    AgentSchedule add(const ScheduleEntry& entry) const;
    /// A new schedule without that source line; the same schedule for an index out of range.
    AgentSchedule removeAt(int index) const;
    /// The only entry at that minute (on that date, when given) whose text starts with `text`
    /// (any text when it is blank); none when there are none or several.
    std::optional<ScheduleEntry> findOne(const std::optional<QDate>& date, int minuteOfDay, const QString& text) const;
    /// The entries due in the minute of `minute`, in file order.
    QList<ScheduleEntry> dueAt(const QDateTime& minute) const;
    /// The earliest next run of all entries; on a tie the earlier entry in the file.
    std::optional<QDateTime> nextRunAfter(const QDateTime& after) const;
    /// The one-offs whose run time lies more than 24 hours before `now`.
    QList<ScheduleEntry> staleOnceAt(const QDateTime& now) const;
    /// A new schedule without the given entries, each removed only when its key matches exactly
    /// one entry; none when nothing was removed.
    std::optional<AgentSchedule> dropAll(const QList<ScheduleEntry>& entries) const;

private:
    static AgentSchedule fromLines(QStringList lines, bool endedWithLineFeed);
};

/// What the runtime's clock remembers between ticks, per agent. In memory only: after a restart
/// the first-seen times start again.
class ScheduleClock {
public:
    /// The first entry due in the minute of `now` that has not fired in that minute; marks it.
    std::optional<ScheduleEntry> takeDue(const QString& agentId, const AgentSchedule& schedule, const QDateTime& now);
    /// Whether a heartbeat of `minutes` is due; the first call for an agent only starts the
    /// interval, and no interval (or one of 0 or less) forgets it.
    bool takeHeartbeat(const QString& agentId, std::optional<int> minutes, const QDateTime& now);
    /// The one-offs that came due before the clock first saw the agent and were not told yet.
    QList<ScheduleEntry> untoldMissed(const QString& agentId, const AgentSchedule& schedule, const QDateTime& now);
    void markMissedTold(const QString& agentId, const QList<ScheduleEntry>& entries);

    void beginWake(const QString& agentId) { m_waking.insert(agentId); }
    void endWake(const QString& agentId) { m_waking.remove(agentId); }
    bool isWaking(const QString& agentId) const { return m_waking.contains(agentId); }

    void forget(const QString& agentId);
    void clear();

private:
    /// Agent id + "|" + entry key -> the minute (ms since the epoch) it fired in.
    QHash<QString, qint64> m_fired;
    QHash<QString, QDateTime> m_lastBeat;
    QSet<QString> m_waking;
    QHash<QString, QDateTime> m_firstSeen;
    /// Agent id + "|" + entry key.
    QSet<QString> m_toldMissed;
};

}  // namespace ostrel
