/*
 * Checks the schedule file from text to firing. AgentSchedule::parse splits the text into lines
 * and takes out the entries and the on-wake section; render gives the lines back, so an edit
 * returns a schedule that keeps the other lines. Calendar questions (what is due, when the next
 * run comes, which one-offs are stale) are answered from the entries and a given time.
 * ScheduleClock adds the memory: per agent it keeps which entries fired, the heartbeat's interval
 * and which missed one-offs were told, so the same clock has to serve one tick after another.
 */
#include "app/features/local_agents/logic/agent_schedule.h"

#include "app/features/local_agents/logic/ostrel_dir.h"
#include "app/framework/time/clock.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// A zone without daylight saving, so fixed local times map to fixed instants.
const QTimeZone kScheduleZone(8 * 3600);

QDateTime scheduleAt(int y, int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(y, mo, d), QTime(h, mi, s), kScheduleZone); }

ScheduleEntry dailyEntry(int hour, int minute, const QString& what) {
    return ScheduleEntry{.minuteOfDay = hour * 60 + minute, .repeat = ScheduleRepeat::daily, .what = what};
}

TEST(AgentScheduleGrammar, entry_lines_accepted_and_ignored) {
    struct Case {
        QString line;
        // key() joins the date, the minute of the day, the repeat and the text with bars; an
        // undated entry starts with an empty date. 18:30 is 18 * 60 + 30 = 1110.
        std::optional<QString> key;  // none: the line is ignored
    };
    // A bullet and a blank must open the entry. The signs ·, -, | and — can separate the text,
    // repeat words are read regardless of letter case or in Chinese, and ideographic or no-break
    // spaces count as blanks. A date goes with once and only with once: either without the other
    // is ignored, as are impossible dates such as 30 February and full-width digits.
    const QList<Case> cases = {
        {QStringLiteral("- 09:00 daily · Stand-up notes"), QStringLiteral("|540|daily|Stand-up notes")},
        {QStringLiteral("* 9:05 每天 - 看一下群"), QStringLiteral("|545|daily|看一下群")},
        {QStringLiteral("- 2026-03-01 18:30 once | Send the report"), QStringLiteral("2026-03-01|1110|once|Send the report")},
        {QStringLiteral("  - 07:00 weekdays — Check the build  "), QStringLiteral("|420|weekdays|Check the build")},
        {QStringLiteral("- 09:00 DAILY · upper case"), QStringLiteral("|540|daily|upper case")},
        {QStringLiteral("- 2026-3-1 08:00 Once · short date"), QStringLiteral("2026-03-01|480|once|short date")},
        {QStringLiteral("- 2026-03-01 08:00 ONCE · loud"), QStringLiteral("2026-03-01|480|once|loud")},
        {QStringLiteral("- 10:00 每周日 · 周报"), QStringLiteral("|600|sun|周报")},
        {QStringLiteral("- 10:00 每周天 · 周报"), QStringLiteral("|600|sun|周报")},
        {QString::fromUtf16(u"-\u300009:00\u3000daily\u3000·\u3000wide spaces"), QStringLiteral("|540|daily|wide spaces")},
        {QString::fromUtf16(u"-\u00a009:00 daily ·\u00a0nbsp\u00a0"), QStringLiteral("|540|daily|nbsp")},
        {QStringLiteral("- 24:00 daily · x"), std::nullopt},
        {QStringLiteral("- 09:60 daily · x"), std::nullopt},
        {QStringLiteral("- 09:00 hourly · x"), std::nullopt},
        {QStringLiteral("- 09:00 daily · "), std::nullopt},
        {QStringLiteral("- 2026-02-30 09:00 once · x"), std::nullopt},
        {QStringLiteral("- 2026-13-01 09:00 once · x"), std::nullopt},
        {QStringLiteral("- 2026-03-01 09:00 daily · dated daily"), std::nullopt},
        {QStringLiteral("- 09:00 once · undated once"), std::nullopt},
        {QStringLiteral("-09:00 daily · no blank after the dash"), std::nullopt},
        {QStringLiteral("09:00 daily · no dash"), std::nullopt},
        {QString::fromUtf16(u"- \uff10\uff19:00 daily · full-width digits"), std::nullopt},
        {QStringLiteral("(e.g. - 09:00 daily · Summarise what the group talked about yesterday)"), std::nullopt},
    };
    for (const Case& c : cases) {
        const AgentSchedule schedule = AgentSchedule::parse(QStringLiteral("# Schedule\n") + c.line + QLatin1Char('\n'));
        if (!c.key) {
            EXPECT_TRUE(schedule.entries.isEmpty()) << c.line.toStdString();
            continue;
        }
        ASSERT_EQ(schedule.entries.size(), 1) << c.line.toStdString();
        EXPECT_EQ(schedule.entries[0].key(), *c.key) << c.line.toStdString();
        EXPECT_EQ(schedule.entries[0].line, 1);
    }
}

TEST(AgentScheduleGrammar, entry_render_and_labels) {
    const ScheduleEntry dated{.minuteOfDay = 7 * 60 + 5,
                              .repeat = ScheduleRepeat::once,
                              .what = QStringLiteral("Ship it"),
                              .date = QDate(812, 3, 1)};
    EXPECT_EQ(dated.render(), QStringLiteral("- 0812-03-01 07:05 once · Ship it"));
    EXPECT_EQ(dailyEntry(21, 0, QStringLiteral("Wrap up")).render(), QStringLiteral("- 21:00 daily · Wrap up"));
    // Arguments are trimmed and read without regard to case, but a full day name such as "monday"
    // is refused, although "thu" is a label.
    EXPECT_EQ(repeatFromArgument(QStringLiteral("  Weekends ")), ScheduleRepeat::weekends);
    EXPECT_EQ(repeatFromArgument(QStringLiteral("一次性")), ScheduleRepeat::once);
    EXPECT_FALSE(repeatFromArgument(QStringLiteral("monday")));
    EXPECT_EQ(repeatLabel(ScheduleRepeat::thu), QStringLiteral("thu"));
}

TEST(AgentScheduleGrammar, on_wake_section) {
    struct Case {
        QString source;
        QString onWake;
        int entries;
    };
    // The section runs to the next heading, and entry-like lines inside it stay text, so the first
    // source yields no entries. A line in brackets, half- or full-width, is dropped as a
    // placeholder. The opening heading may lack the blank after #, while "#Not a heading" inside
    // the section doesn't close it. The Kelvin sign U+212A lowers to k in Unicode, yet must not
    // match the wake heading.
    const QList<Case> cases = {
        {QStringLiteral("## On waking\n(e.g. placeholder)\nLook at the inbox.\n- 09:00 daily · inside\n"),
         QStringLiteral("Look at the inbox.\n- 09:00 daily · inside"), 0},
        {QStringLiteral("# 醒来时\n  看看有没有人找我  \n## Later\n- 09:00 daily · after\n"),
         QStringLiteral("看看有没有人找我"), 1},
        {QStringLiteral("### Wake-up\nA\n\nB\n#Not a heading\n# Next\nignored? no: ordinary\n"),
         QStringLiteral("A\n\nB\n#Not a heading"), 0},
        {QStringLiteral("#ON   WAKE\n（全角括号）\nQuiet.\n"), QStringLiteral("Quiet."), 0},
        {QString::fromUtf16(u"## on wa\u212Ae\nnot a wake heading\n"), QString(), 0},
        {QStringLiteral("- 09:00 daily · before\n## wakeup\n"), QString(), 1},
    };
    for (const Case& c : cases) {
        const AgentSchedule schedule = AgentSchedule::parse(c.source);
        EXPECT_EQ(schedule.onWake, c.onWake) << c.source.toStdString();
        EXPECT_EQ(schedule.entries.size(), c.entries) << c.source.toStdString();
    }
    // An unedited template must do nothing: its example and hints may not count as an entry or as
    // on-wake text.
    const AgentSchedule fromTemplate = AgentSchedule::parse(OstrelDir::scheduleTemplate());
    EXPECT_TRUE(fromTemplate.entries.isEmpty());
    EXPECT_TRUE(fromTemplate.onWake.isEmpty());
}

TEST(AgentScheduleGrammar, render_round_trips) {
    struct Case {
        QString source;
        QString rendered;
    };
    // CRLF and lone CR become plain line feeds; beyond that the text stays as it is, and a missing
    // final feed isn't added.
    const QList<Case> cases = {
        {QStringLiteral("a\n- 09:00 daily · x\n"), QStringLiteral("a\n- 09:00 daily · x\n")},
        {QStringLiteral("a\r\nb\r\n"), QStringLiteral("a\nb\n")},
        {QStringLiteral("a\rb"), QStringLiteral("a\nb")},
        {QStringLiteral("no final feed"), QStringLiteral("no final feed")},
        {QStringLiteral("\n\n"), QStringLiteral("\n\n")},
        {QString(), QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(AgentSchedule::parse(c.source).render(), c.rendered) << c.source.toStdString();
}

TEST(AgentScheduleEditing, add_places_entries_in_the_list_region) {
    const AgentSchedule empty = AgentSchedule::parse(OstrelDir::scheduleTemplate());
    const AgentSchedule one = empty.add(dailyEntry(9, 0, QStringLiteral("First")));
    ASSERT_EQ(one.entries.size(), 1);
    EXPECT_EQ(one.lines.at(8), QStringLiteral("(e.g. - 09:00 daily · Summarise what the group talked about yesterday)"));
    EXPECT_EQ(one.entries[0].line, 9) << "right after the example line";
    EXPECT_EQ(one.lines.at(10), QString()) << "the blank line before the on-wake heading stays";
    EXPECT_EQ(one.lines.at(11), QStringLiteral("## On waking"));

    const AgentSchedule two = one.add(dailyEntry(8, 0, QStringLiteral("Second")));
    EXPECT_EQ(two.entries[1].line, 10) << "after the last entry, not sorted by time";
    // Taking the whole template and adding just the two lines shows that nothing else moved. The
    // QString copy is needed because replace works in place.
    EXPECT_EQ(two.render(), QString(OstrelDir::scheduleTemplate()).replace(
                                QStringLiteral("yesterday)\n"),
                                QStringLiteral("yesterday)\n- 09:00 daily · First\n- 08:00 daily · Second\n")));

    // Without entries or an example line, the new one follows the last line with text, ahead of
    // the trailing blank ones. An empty source gets a final line feed along with its first entry.
    const AgentSchedule bare = AgentSchedule::parse(QStringLiteral("# Title\ntext\n\n\n"));
    EXPECT_EQ(bare.add(dailyEntry(1, 0, QStringLiteral("x"))).render(), QStringLiteral("# Title\ntext\n- 01:00 daily · x\n\n\n"));
    EXPECT_EQ(AgentSchedule::parse(QString()).add(dailyEntry(1, 0, QStringLiteral("x"))).render(),
              QStringLiteral("- 01:00 daily · x\n"));
}

TEST(AgentScheduleEditing, find_remove_and_drop) {
    const AgentSchedule schedule = AgentSchedule::parse(QStringLiteral("- 09:00 daily · Report to the team\n"
                                                                      "- 09:00 weekdays · Review pull requests\n"
                                                                      "- 2026-03-01 09:00 once · Report the launch\n"
                                                                      "- 10:00 daily · Same\n"
                                                                      "- 10:00 daily · Same\n"));
    // No date means entries of whatever date match, dated or not, so the one-off counts here.
    // findOne answers only when exactly one entry fits.
    EXPECT_FALSE(schedule.findOne(std::nullopt, 540, QString())) << "three entries at 09:00";
    EXPECT_FALSE(schedule.findOne(std::nullopt, 540, QStringLiteral("Report"))) << "two start with Report";
    EXPECT_EQ(schedule.findOne(std::nullopt, 540, QStringLiteral("  Review ")).value().line, 1);
    EXPECT_EQ(schedule.findOne(QDate(2026, 3, 1), 540, QString()).value().line, 2);
    EXPECT_FALSE(schedule.findOne(QDate(2026, 3, 2), 540, QString()));

    EXPECT_EQ(schedule.removeAt(99).render(), schedule.render());
    EXPECT_EQ(schedule.removeAt(0).entries.size(), 4);

    // Entries are found again by key. When a key fits two lines it is unclear which is meant, so
    // the whole drop is refused instead of guessing.
    EXPECT_FALSE(schedule.dropAll({schedule.entries[3]})) << "its key matches two entries";
    const std::optional<AgentSchedule> dropped = schedule.dropAll({schedule.entries[2], schedule.entries[0]});
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->render(), QStringLiteral("- 09:00 weekdays · Review pull requests\n"
                                                "- 10:00 daily · Same\n"
                                                "- 10:00 daily · Same\n"));
}

TEST(AgentScheduleCalendar, due_next_run_and_stale) {
    const AgentSchedule schedule = AgentSchedule::parse(QStringLiteral("- 09:00 daily · d\n"
                                                                      "- 2026-03-04 09:00 once · o\n"
                                                                      "- 09:00 sat · s\n"
                                                                      "- 09:00 weekdays · w\n"));
    const ScheduleEntry& d = schedule.entries[0];
    const ScheduleEntry& o = schedule.entries[1];
    const ScheduleEntry& s = schedule.entries[2];
    // 2026-03-04 is a Wednesday.
    EXPECT_EQ(d.nextRunAfter(scheduleAt(2026, 3, 4, 9, 0, 0)), scheduleAt(2026, 3, 5, 9, 0)) << "exactly at the time: the next day";
    // Repeating entries only look past the given moment, but a one-off stays next through its own
    // minute: 09:00:30 still gives 09:00, 09:01:00 gives nothing, so a tick some seconds late
    // doesn't lose it.
    EXPECT_EQ(o.nextRunAfter(scheduleAt(2026, 3, 4, 9, 0, 30)), scheduleAt(2026, 3, 4, 9, 0)) << "a one-off within its own minute";
    EXPECT_FALSE(o.nextRunAfter(scheduleAt(2026, 3, 4, 9, 1, 0)));
    EXPECT_EQ(s.nextRunAfter(scheduleAt(2026, 3, 7, 9, 0, 0)), scheduleAt(2026, 3, 14, 9, 0)) << "a week later";
    EXPECT_EQ(schedule.nextRunAfter(scheduleAt(2026, 3, 4, 8, 59)), scheduleAt(2026, 3, 4, 9, 0));

    QStringList due;
    for (const ScheduleEntry& entry : schedule.dueAt(scheduleAt(2026, 3, 4, 9, 0))) due << entry.what;
    EXPECT_EQ(due, (QStringList{"d", "o", "w"}));
    due.clear();
    // The 7th is a Saturday, which brings in s and leaves out w; o belongs to the 4th alone. Due
    // entries keep the order of the file.
    for (const ScheduleEntry& entry : schedule.dueAt(scheduleAt(2026, 3, 7, 9, 0))) due << entry.what;
    EXPECT_EQ(due, (QStringList{"d", "s"}));

    // o was due at 09:00 on the 4th, so it is stale once more than 24 hours have passed. The
    // repeating entries are not counted, hence the size of 1.
    EXPECT_TRUE(schedule.staleOnceAt(scheduleAt(2026, 3, 5, 9, 0)).isEmpty()) << "exactly 24 hours is not stale yet";
    EXPECT_EQ(schedule.staleOnceAt(scheduleAt(2026, 3, 5, 9, 1)).size(), 1);
}

TEST(ScheduleClockTicks, an_entry_fires_once_per_minute) {
    FakeClock clock(scheduleAt(2026, 3, 4, 9, 0, 5).toMSecsSinceEpoch());
    ScheduleClock scheduleClock;
    const AgentSchedule schedule = AgentSchedule::parse(QStringLiteral("- 09:00 daily · A\n- 09:00 daily · A\n"));
    // scheduleLocalNow turns the clock's instant into local time of the given zone, as repeating
    // entries carry only a minute of the day. Firings are remembered by agent, key and minute: the
    // check at 09:00:55 finds the same three as at 09:00:05 and gives nothing.
    const std::optional<ScheduleEntry> first = scheduleClock.takeDue("a1", schedule, scheduleLocalNow(clock, kScheduleZone));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 0);
    clock.setNowMs(scheduleAt(2026, 3, 4, 9, 0, 55).toMSecsSinceEpoch());
    EXPECT_FALSE(scheduleClock.takeDue("a1", schedule, scheduleLocalNow(clock, kScheduleZone)))
        << "the same minute, and the duplicate line shares the key";
    EXPECT_TRUE(scheduleClock.takeDue("a2", schedule, scheduleLocalNow(clock, kScheduleZone))) << "another agent";
    clock.setNowMs(scheduleAt(2026, 3, 5, 9, 0, 1).toMSecsSinceEpoch());
    EXPECT_TRUE(scheduleClock.takeDue("a1", schedule, scheduleLocalNow(clock, kScheduleZone))) << "the next day";
    scheduleClock.forget("a1");
    EXPECT_TRUE(scheduleClock.takeDue("a1", schedule, scheduleLocalNow(clock, kScheduleZone))) << "forgotten firings";
}

TEST(ScheduleClockTicks, heartbeat_keeps_its_interval) {
    ScheduleClock clock;
    EXPECT_FALSE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 10, 0))) << "the first check only starts the interval";
    EXPECT_FALSE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 10, 29, 59)));
    // The interval began at the first check, 10:00, so 30 minutes are full at 10:30:00 and not a
    // second before.
    EXPECT_TRUE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 10, 30)));
    EXPECT_FALSE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 10, 31)));
    EXPECT_TRUE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 11, 7))) << "the first tick after the interval";
    // An interval of 0 also clears what was kept for the agent. Otherwise 13:00, almost two hours
    // after the beat at 11:07, would fire at once.
    EXPECT_FALSE(clock.takeHeartbeat("a", 0, scheduleAt(2026, 3, 4, 12, 0))) << "switched off";
    EXPECT_FALSE(clock.takeHeartbeat("a", 30, scheduleAt(2026, 3, 4, 13, 0))) << "switching on starts over";
}

TEST(ScheduleClockTicks, a_missed_one_off_is_told_once) {
    ScheduleClock clock;
    const AgentSchedule schedule = AgentSchedule::parse(QStringLiteral("- 2026-03-04 08:00 once · missed\n"
                                                                      "- 2026-03-04 09:30 once · later\n"
                                                                      "- 07:00 daily · daily is never missed\n"));
    // The first call for an agent also fixes when the clock first saw it. At 09:00 the 08:00 entry
    // is past and the 09:30 one still ahead.
    const QList<ScheduleEntry> missed = clock.untoldMissed("a", schedule, scheduleAt(2026, 3, 4, 9, 0));
    ASSERT_EQ(missed.size(), 1);
    EXPECT_EQ(missed[0].what, QStringLiteral("missed"));
    clock.markMissedTold("a", missed);
    EXPECT_TRUE(clock.untoldMissed("a", schedule, scheduleAt(2026, 3, 4, 10, 0)).isEmpty())
        << "told once; 09:30 came due after the clock first saw the agent";
    // b is first seen at 10:00, when 08:00 and 09:30 are both past, so both count as missed; the
    // 07:00 daily entry doesn't.
    EXPECT_EQ(clock.untoldMissed("b", schedule, scheduleAt(2026, 3, 4, 10, 0)).size(), 2) << "per agent";
}

}  // namespace
}  // namespace ostrel
