/*
 * Turns Markdown schedule text into entries, edits it by whole lines and decides what is due.
 * parse splits the source and fromLines reads it in one pass; add and removeAt change a copy of
 * the lines and run it through fromLines again, so line indexes fit the new text. ScheduleClock
 * holds the state between ticks: takeDue asks dueAt for the minute's entries and skips those
 * already marked under agent id plus entry key. untoldMissed lists one-offs from before the agent
 * was first seen until markMissedTold records them.
 */
#include "app/features/local_agents/logic/agent_schedule.h"

#include "app/framework/time/clock.h"

#include <QRegularExpression>
#include <array>
#include <utility>

namespace ostrel {

namespace {

// The file's grammar was written for a regex dialect where \s also covers Unicode spaces (NBSP,
// U+3000, ...), \d is ASCII only and "." stops at any line terminator; PCRE differs on all three,
// so the classes are spelled out.
#define SCHEDULE_WS "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}"
// These macros expand to string literals that the compiler joins with their neighbours, so each
// pattern below is one literal.
#define SCHEDULE_S "[" SCHEDULE_WS "]"
#define SCHEDULE_NS "[^" SCHEDULE_WS "]"
#define SCHEDULE_D "[0-9]"
#define SCHEDULE_DOT "[^\\n\\r\\x{2028}\\x{2029}]"

// Groups 1 to 3 are the optional date, 4 and 5 the time, 6 the repeat word and 7 the text. "-
// 2031-03-01 9:05 once · call" gives 2031, 03, 01, 9, 05, once and call. Group 6 is greedy:
// "mon-fri · x" yields the word "mon-fri", which the repeat lookup then rejects, rather than "mon"
// with the text "fri · x".
const QRegularExpression& scheduleEntryLinePattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "^" SCHEDULE_S "*[-*]" SCHEDULE_S "+(?:(" SCHEDULE_D "{4})-(" SCHEDULE_D "{1,2})-(" SCHEDULE_D "{1,2})" SCHEDULE_S
        "+)?(" SCHEDULE_D "{1,2}):(" SCHEDULE_D "{2})" SCHEDULE_S "+(" SCHEDULE_NS "+)" SCHEDULE_S "*[·\\-—|]" SCHEDULE_S
        "*(" SCHEDULE_DOT "+?)" SCHEDULE_S "*$"));
    return pattern;
}

// Matches a line that is wholly in brackets, ASCII or full-width, and may have blanks around it.
const QRegularExpression& schedulePlaceholderPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^" SCHEDULE_S "*[（(]" SCHEDULE_DOT "*[）)]" SCHEDULE_S "*$"));
    return pattern;
}

// Case-insensitive for ASCII letters only, spelled as classes so that look-alikes such as the
// Kelvin sign never count as a "k".
const QRegularExpression& scheduleOnWakeHeadingPattern() {
    static const QRegularExpression pattern(QStringLiteral(
        "^" SCHEDULE_S "*#{1,6}" SCHEDULE_S "*(醒来时?|[oO][nN]" SCHEDULE_S
        "+[wW][aA][kK](?:[eE]|[iI][nN][gG])|[wW][aA][kK][eE][- ]?[uU][pP])" SCHEDULE_S "*$"));
    return pattern;
}

// Needs a blank after the hashes, so "#tag" inside the on-wake section is text and does not end
// it. The on-wake pattern has no such need and accepts "##on wake".
const QRegularExpression& scheduleAnyHeadingPattern() {
    static const QRegularExpression pattern(QStringLiteral("^" SCHEDULE_S "*#{1,6}" SCHEDULE_S "+"));
    return pattern;
}

// Starts at two hashes, so a level-1 title at the top of the file does not count as the end of the
// list region in add.
const QRegularExpression& scheduleSubHeadingPattern() {
    static const QRegularExpression pattern(QStringLiteral("^" SCHEDULE_S "*#{2,6}" SCHEDULE_S));
    return pattern;
}

#undef SCHEDULE_WS
#undef SCHEDULE_S
#undef SCHEDULE_NS
#undef SCHEDULE_D
#undef SCHEDULE_DOT

// Must list the same characters as SCHEDULE_WS. A blank known to the patterns but not here would
// make firstScheduleChar stop on it, and fromLines would skip a line the pattern accepts.
bool isScheduleSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\t' || u == u'\n' || u == 0x0B || u == u'\f' || u == u'\r' || u == u' ' || u == 0xA0 ||
           u == 0x1680 || (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F ||
           u == 0x205F || u == 0x3000 || u == 0xFEFF;
}

/// The first character that is not white space, or a null character. Every pattern of the file
/// starts with blanks and then a fixed character, so this rules most lines out without a regex.
QChar firstScheduleChar(const QString& line) {
    for (QChar c : line) {
        if (!isScheduleSpace(c)) return c;
    }
    // The null character equals none of the markers tested in fromLines, so blank lines drop out
    // there.
    return QChar();
}

// Used in place of QString::trimmed so that trimming follows the same set of blanks as the
// patterns.
QString trimScheduleText(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isScheduleSpace(text.at(start))) ++start;
    while (end > start && isScheduleSpace(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

// Pads with zeros on the left: 7 at width 2 gives "07". A longer value is not cut.
QString schedulePadded(int value, int width) { return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0')); }

// Indexed by the enum's value, so the order must stay that of ScheduleRepeat. These names are also
// written to the file and must remain words that scheduleRepeatWords knows, or rendered lines
// would not parse again.
constexpr std::array<const char*, 11> kScheduleRepeatNames = {"once", "daily", "weekdays", "weekends", "mon", "tue",
                                                      "wed",  "thu",   "fri",      "sat",      "sun"};

// Built once on first use. Latin words are stored in lower case because repeatFromArgument lowers
// its input before the first lookup.
const QHash<QString, ScheduleRepeat>& scheduleRepeatWords() {
    static const QHash<QString, ScheduleRepeat> words = [] {
        QHash<QString, ScheduleRepeat> map;
        const auto add = [&map](ScheduleRepeat repeat, std::initializer_list<const char16_t*> list) {
            for (const char16_t* word : list) map.insert(QString::fromUtf16(word), repeat);
        };
        add(ScheduleRepeat::once, {u"once", u"一次", u"一次性"});
        add(ScheduleRepeat::daily, {u"每天", u"每日", u"daily"});
        add(ScheduleRepeat::weekdays, {u"工作日", u"weekdays"});
        add(ScheduleRepeat::weekends, {u"周末", u"weekends"});
        add(ScheduleRepeat::mon, {u"每周一", u"mon"});
        add(ScheduleRepeat::tue, {u"每周二", u"tue"});
        add(ScheduleRepeat::wed, {u"每周三", u"wed"});
        add(ScheduleRepeat::thu, {u"每周四", u"thu"});
        add(ScheduleRepeat::fri, {u"每周五", u"fri"});
        add(ScheduleRepeat::sat, {u"每周六", u"sat"});
        add(ScheduleRepeat::sun, {u"每周日", u"每周天", u"sun"});
        return map;
    }();
    return words;
}

// Returns none for a line that breaks any rule; fromLines then keeps it as plain text, so a
// mistyped entry survives edits but never fires. index is stored as the entry's source line.
std::optional<ScheduleEntry> parseScheduleEntryLine(const QString& line, int index) {
    const QRegularExpressionMatch match = scheduleEntryLinePattern().match(line);
    if (!match.hasMatch()) return std::nullopt;
    const int hour = match.capturedView(4).toInt();
    const int minute = match.capturedView(5).toInt();
    // The pattern admits two digits and no sign, so 0 to 99 can arrive here and upper bounds are
    // enough.
    if (hour > 23 || minute > 59) return std::nullopt;
    const std::optional<ScheduleRepeat> repeat = repeatFromArgument(match.captured(6));
    if (!repeat) return std::nullopt;
    const QString what = trimScheduleText(match.captured(7));
    // A line such as "- 09:00 daily -  " still matches, because the pattern gives one trailing
    // blank to group 7. Trimming empties it, and this check rejects it.
    if (what.isEmpty()) return std::nullopt;
    std::optional<QDate> date;
    if (!match.capturedView(1).isEmpty()) {
        const int year = match.capturedView(1).toInt();
        const int month = match.capturedView(2).toInt();
        const int day = match.capturedView(3).toInt();
        if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
        const QDate built(year, month, day);
        // Catches dates that pass the range check but do not exist, such as 30 February.
        if (!built.isValid() || built.year() != year || built.month() != month || built.day() != day) {
            return std::nullopt;
        }
        date = built;
    }
    // A date and "once" must come together: "- 09:00 once · x" and "- 2031-03-01 09:00 daily · x"
    // are both refused. ScheduleEntry::runAt relies on this to tell one-offs from repeating
    // entries.
    if (date.has_value() != (*repeat == ScheduleRepeat::once)) return std::nullopt;
    // 09:30 becomes 9 * 60 + 30 = 570.
    return ScheduleEntry{.minuteOfDay = hour * 60 + minute, .repeat = *repeat, .what = what, .line = index, .date = date};
}

QString scheduleFiredKey(const QString& agentId, const ScheduleEntry& entry) { return agentId + QLatin1Char('|') + entry.key(); }

// Matching includes the "|" after the id, so clearing agent "a1" leaves the keys of "a10" alone.
void removeScheduleAgentKeys(const QString& agentId, QSet<QString>& set) {
    const QString prefix = agentId + QLatin1Char('|');
    for (auto it = set.begin(); it != set.end();) {
        if (it->startsWith(prefix)) {
            // erase returns the next valid position; advancing as well would skip an element.
            it = set.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

QString repeatLabel(ScheduleRepeat repeat) { return QString::fromLatin1(kScheduleRepeatNames.at(std::size_t(repeat))); }

// Serves both the file parser and callers with a typed word, so both accept the same spellings.
std::optional<ScheduleRepeat> repeatFromArgument(const QString& word) {
    const QString trimmed = trimScheduleText(word);
    const auto& words = scheduleRepeatWords();
    if (auto it = words.constFind(trimmed.toLower()); it != words.constEnd()) return *it;
    if (auto it = words.constFind(trimmed); it != words.constEnd()) return *it;
    return std::nullopt;
}

QDateTime scheduleLocalNow(const Clock& clock, const QTimeZone& zone) {
    return QDateTime::fromMSecsSinceEpoch(clock.nowMs(), zone);
}

// Subtracts from the instant instead of rebuilding it from date and time, so an hour that occurs
// twice when clocks go back stays the same occurrence. 09:00:42.500 loses 42500 ms.
QDateTime truncateToMinute(const QDateTime& time) {
    const QTime t = time.time();
    return time.addMSecs(-qint64(t.second() * 1000 + t.msec()));
}

QString ScheduleEntry::timeLabel() const { return schedulePadded(hour(), 2) + QLatin1Char(':') + schedulePadded(minute(), 2); }

std::optional<QString> ScheduleEntry::dateLabel() const {
    if (!date) return std::nullopt;
    return schedulePadded(date->year(), 4) + QLatin1Char('-') + schedulePadded(date->month(), 2) + QLatin1Char('-') + schedulePadded(date->day(), 2);
}

std::optional<QDateTime> ScheduleEntry::runAt(const QTimeZone& zone) const {
    if (!date) return std::nullopt;
    return QDateTime(*date, QTime(hour(), minute()), zone);
}

// The line index is left out, so a key still matches after lines move. A daily 09:00 entry gives
// "|540|daily|text". Editing the text or time makes a new key, which the clock treats as an entry
// that has not fired.
QString ScheduleEntry::key() const {
    return dateLabel().value_or(QString()) + QLatin1Char('|') + QString::number(minuteOfDay) + QLatin1Char('|') +
           repeatLabel(repeat) + QLatin1Char('|') + what;
}

// The result has to match scheduleEntryLinePattern, since add gets its entries by parsing this
// line back.
QString ScheduleEntry::render() const {
    QString text = QStringLiteral("- ");
    if (const auto label = dateLabel()) text += *label + QLatin1Char(' ');
    return text + timeLabel() + QLatin1Char(' ') + repeatLabel(repeat) + QStringLiteral(" · ") + what;
}

// The weekday comes from QDate, where Monday is 1 and Sunday is 7.
bool ScheduleEntry::matchesDay(QDate day) const {
    const int weekday = day.dayOfWeek();
    switch (repeat) {
    case ScheduleRepeat::once:
        return date == day;
    case ScheduleRepeat::daily:
        return true;
    case ScheduleRepeat::weekdays:
        return weekday >= 1 && weekday <= 5;
    case ScheduleRepeat::weekends:
        return weekday == 6 || weekday == 7;
    default:
        // Relies on mon to sun being consecutive in the enum: wed is 6 and mon is 4, so 6 - 4 + 1
        // = 3, Wednesday.
        return weekday == int(repeat) - int(ScheduleRepeat::mon) + 1;
    }
}

// Uses the zone carried by the argument. The two kinds differ within the current minute: asked at
// 09:00:30, a one-off for 09:00 that day is still returned, while a daily 09:00 entry gives
// tomorrow.
std::optional<QDateTime> ScheduleEntry::nextRunAfter(const QDateTime& after) const {
    const QTimeZone zone = after.timeZone();
    if (repeat == ScheduleRepeat::once) {
        const std::optional<QDateTime> at = runAt(zone);
        if (at && *at >= truncateToMinute(after)) return at;
        return std::nullopt;
    }
    const QDate start = after.date();
    // A weekly entry whose time has passed today is found at offset 7, so a shorter search would
    // miss it.
    for (int offset = 0; offset <= 8; ++offset) {
        const QDate day = start.addDays(offset);
        // The day check first: a date-time in a zone is costly to build, and the runtime's tick
        // asks every entry of every agent each minute.
        if (!matchesDay(day)) continue;
        const QDateTime candidate(day, QTime(hour(), minute()), zone);
        if (candidate > after) return candidate;
    }
    return std::nullopt;
}

AgentSchedule AgentSchedule::parse(const QString& source) {
    // CR LF comes first in the alternation; otherwise a Windows line end would count as two breaks
    // and add an empty line.
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|\\r|\\n"));
    const bool endedWithLineFeed = source.endsWith(QLatin1Char('\n'));
    QStringList lines = source.split(breaks);
    // The split leaves an empty last piece after a final line feed; render puts that feed back.
    if (endedWithLineFeed) lines.removeLast();
    return fromLines(std::move(lines), endedWithLineFeed);
}

// Reads the lines from top to bottom with one flag for being inside the on-wake section. parse,
// add and removeAt all end here, so entries and onWake are always derived from the lines they are
// stored with.
AgentSchedule AgentSchedule::fromLines(QStringList lines, bool endedWithLineFeed) {
    AgentSchedule schedule;
    schedule.endedWithLineFeed = endedWithLineFeed;
    QString onWake;
    bool inOnWake = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const QChar first = firstScheduleChar(line);
        const bool heading = first == QLatin1Char('#');
        // Tested before the general heading check, so a second on-wake heading keeps the section
        // open and its text is added to the first.
        if (heading && scheduleOnWakeHeadingPattern().match(line).hasMatch()) {
            inOnWake = true;
            continue;
        }
        if (inOnWake && heading && scheduleAnyHeadingPattern().match(line).hasMatch()) inOnWake = false;
        if (inOnWake) {
            const bool placeholder = (first == QLatin1Char('(') || first == QChar(0xFF08)) &&
                                     schedulePlaceholderPattern().match(line).hasMatch();
            // A section holding just "(nothing yet)" therefore gives an empty onWake, though the
            // line itself stays in the file.
            if (!placeholder) onWake += line + QLatin1Char('\n');
            // List items inside the section are part of its text and never become entries, even
            // when they look like one.
            continue;
        }
        if (first != QLatin1Char('-') && first != QLatin1Char('*')) continue;
        if (auto entry = parseScheduleEntryLine(line, i)) schedule.entries.append(std::move(*entry));
    }
    schedule.onWake = trimScheduleText(onWake);
    // Moved only after the loop, which reads the lines by reference.
    schedule.lines = std::move(lines);
    return schedule;
}

// Joins with LF whatever the source used, so a file with CR LF ends changes its line ends on the
// first save.
QString AgentSchedule::render() const {
    QString text = lines.join(QLatin1Char('\n'));
    if (endedWithLineFeed) text += QLatin1Char('\n');
    return text;
}

AgentSchedule AgentSchedule::add(const ScheduleEntry& entry) const {
    qsizetype at = 0;
    if (!entries.isEmpty()) {
        // Entries are in file order, so the last one has the highest line index.
        at = entries.last().line + 1;
    } else {
        at = lines.size();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (scheduleSubHeadingPattern().match(lines.at(i)).hasMatch()) {
                at = i;
                break;
            }
        }
        while (at > 0 && trimScheduleText(lines.at(at - 1)).isEmpty()) --at;
    }
    QStringList next = lines;
    next.insert(at, entry.render());
    return fromLines(std::move(next), endedWithLineFeed);
}

// Lines below the removed one move up, so entries taken from the old schedule must not have their
// line used on the new one.
AgentSchedule AgentSchedule::removeAt(int index) const {
    if (index < 0 || index >= lines.size()) return *this;
    QStringList next = lines;
    next.removeAt(index);
    return fromLines(std::move(next), endedWithLineFeed);
}

// Counts matches instead of stopping at the first, so an ambiguous request changes nothing. With
// "water plants" and "walk" both at 09:00, "wa" finds two and returns none, while "wat" finds one.
// The comparison is case-sensitive.
std::optional<ScheduleEntry> AgentSchedule::findOne(const std::optional<QDate>& date, int minuteOfDay,
                                                    const QString& text) const {
    const QString prefix = trimScheduleText(text);
    std::optional<ScheduleEntry> found;
    int count = 0;
    for (const ScheduleEntry& entry : entries) {
        if (entry.minuteOfDay != minuteOfDay) continue;
        if (date && entry.date != date) continue;
        if (!prefix.isEmpty() && !entry.what.startsWith(prefix)) continue;
        found = entry;
        ++count;
    }
    return count == 1 ? found : std::nullopt;
}

// Compares the wall-clock time and date held in the argument, which must therefore already be in
// the schedule's zone.
QList<ScheduleEntry> AgentSchedule::dueAt(const QDateTime& minute) const {
    QList<ScheduleEntry> due;
    const QTime time = minute.time();
    const QDate day = minute.date();
    for (const ScheduleEntry& entry : entries) {
        if (entry.matchesMinute(time) && entry.matchesDay(day)) due.append(entry);
    }
    return due;
}

std::optional<QDateTime> AgentSchedule::nextRunAfter(const QDateTime& after) const {
    std::optional<QDateTime> earliest;
    for (const ScheduleEntry& entry : entries) {
        const std::optional<QDateTime> next = entry.nextRunAfter(after);
        // The strict comparison keeps the earlier entry of the file when two runs coincide.
        if (next && (!earliest || *next < *earliest)) earliest = next;
    }
    return earliest;
}

QList<ScheduleEntry> AgentSchedule::staleOnceAt(const QDateTime& now) const {
    QList<ScheduleEntry> stale;
    // Counts elapsed seconds, not calendar days; a one-off exactly 24 hours old is not yet stale.
    const QDateTime limit = now.addSecs(-24 * 3600);
    for (const ScheduleEntry& entry : entries) {
        if (entry.repeat != ScheduleRepeat::once) continue;
        const std::optional<QDateTime> at = entry.runAt(now.timeZone());
        if (at && *at < limit) stale.append(entry);
    }
    return stale;
}

// Finds entries by key again after each removal, because every removal shifts the later lines. Two
// identical lines share a key and both stay. An entry listed twice in drop is removed once, since
// the second search finds nothing.
std::optional<AgentSchedule> AgentSchedule::dropAll(const QList<ScheduleEntry>& drop) const {
    AgentSchedule current = *this;
    bool changed = false;
    for (const ScheduleEntry& wanted : drop) {
        const QString key = wanted.key();
        std::optional<int> line;
        int matches = 0;
        for (const ScheduleEntry& entry : current.entries) {
            if (entry.key() != key) continue;
            line = entry.line;
            ++matches;
        }
        // Testing matches first also ensures that line holds a value before it is read.
        if (matches != 1 || *line >= current.lines.size()) continue;
        current = current.removeAt(*line);
        changed = true;
    }
    if (!changed) return std::nullopt;
    return current;
}

// Hands out one entry per call, so a caller drains a minute by calling until none is returned.
// Entries with identical keys fire once between them.
std::optional<ScheduleEntry> ScheduleClock::takeDue(const QString& agentId, const AgentSchedule& schedule,
                                                    const QDateTime& now) {
    const QDateTime minute = truncateToMinute(now);
    const qint64 minuteMs = minute.toMSecsSinceEpoch();
    for (const ScheduleEntry& entry : schedule.dueAt(minute)) {
        const QString key = scheduleFiredKey(agentId, entry);
        // The mark counts for its own minute alone: a daily entry marked yesterday has another
        // value today and fires again.
        if (auto it = m_fired.constFind(key); it != m_fired.constEnd() && *it == minuteMs) continue;
        m_fired.insert(key, minuteMs);
        // Keeps the map from growing without end. Marks older than two minutes can no longer match
        // the current minute, and the one just inserted is newer than the horizon, so it stays.
        if (m_fired.size() >= 64) {
            const qint64 horizon = minuteMs - 2 * 60 * 1000;
            m_fired.removeIf([horizon](const auto& it) { return it.value() < horizon; });
        }
        return entry;
    }
    return std::nullopt;
}

// Measures from the last beat that was reported, so a late tick moves the following beats too.
bool ScheduleClock::takeHeartbeat(const QString& agentId, std::optional<int> minutes, const QDateTime& now) {
    if (!minutes || *minutes <= 0) {
        // Dropping the start time means that a heartbeat switched on again waits a full interval
        // first.
        m_lastBeat.remove(agentId);
        return false;
    }
    const auto it = m_lastBeat.constFind(agentId);
    if (it == m_lastBeat.constEnd()) {
        m_lastBeat.insert(agentId, now);
        return false;
    }
    // Rounds down to whole minutes: 29 minutes 30 seconds counts as 29, so an interval of 30 is
    // not due yet.
    const qint64 wholeMinutes = it->msecsTo(now) / 60000;
    if (wholeMinutes < *minutes) return false;
    m_lastBeat.insert(agentId, now);
    return true;
}

// The first call for an agent fixes its first-seen time, and later calls compare with that same
// moment. Nothing is marked here, so the same entries come back until markMissedTold is called for
// them.
QList<ScheduleEntry> ScheduleClock::untoldMissed(const QString& agentId, const AgentSchedule& schedule,
                                                 const QDateTime& now) {
    auto it = m_firstSeen.constFind(agentId);
    if (it == m_firstSeen.constEnd()) it = m_firstSeen.insert(agentId, now);
    const QDateTime firstSeen = *it;
    QList<ScheduleEntry> missed;
    for (const ScheduleEntry& entry : schedule.entries) {
        const std::optional<QDateTime> at = entry.runAt(now.timeZone());
        // Repeating entries have no run date, so runAt gives none and they are never reported as
        // missed.
        if (at && *at < firstSeen && !m_toldMissed.contains(scheduleFiredKey(agentId, entry))) missed.append(entry);
    }
    return missed;
}

void ScheduleClock::markMissedTold(const QString& agentId, const QList<ScheduleEntry>& entries) {
    for (const ScheduleEntry& entry : entries) m_toldMissed.insert(scheduleFiredKey(agentId, entry));
}

// Removes every trace of one agent, including a wake in progress. If the id appears again, its
// first-seen time and heartbeat start afresh.
void ScheduleClock::forget(const QString& agentId) {
    m_waking.remove(agentId);
    m_lastBeat.remove(agentId);
    m_firstSeen.remove(agentId);
    removeScheduleAgentKeys(agentId, m_toldMissed);
    const QString prefix = agentId + QLatin1Char('|');
    m_fired.removeIf([&prefix](const auto& it) { return it.key().startsWith(prefix); });
}

void ScheduleClock::clear() {
    m_fired.clear();
    m_lastBeat.clear();
    m_waking.clear();
    m_firstSeen.clear();
    m_toldMissed.clear();
}

}  // namespace ostrel
