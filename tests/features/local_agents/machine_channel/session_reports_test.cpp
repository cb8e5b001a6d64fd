/*
 * Checks how session transcripts become figures and how those figures become timed reports. The
 * first tests write JSON-lines transcripts into temporary folders and read them back directly, by
 * session id, and through a reader that remembers its results. The next ones turn hand-made
 * figures into report text with stub wording. The last ones drive the report timers from a fake
 * scheduler: the hooks look up sessions, agents, intervals and the away flag when called, so a
 * test changes a field, moves the time forward and looks at what was sent.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_report.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_reports.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/features/local_agents/logic/machine_channel/session_stats.h"
#include "app/framework/async/run_task.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using std::chrono::minutes;

// Accepts times with or without milliseconds; the trailing Z makes them UTC. Text that is no date
// gives an invalid QDateTime, not an error.
QDateTime reportTime(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs); }

// Replaces the whole file if it exists. It returns void because ASSERT_TRUE leaves the function
// with a plain return; a failed open therefore ends this helper but not the test that called it.
void writeTranscriptFixture(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// Every call with the same roots writes the same path, so a transcript must be read before the
// next one is made.
QString transcriptTempFile(const test::TempRoots& roots, const QByteArray& text) {
    const QString path = roots.path() + "/t.jsonl";
    writeTranscriptFixture(path, text);
    return path;
}

// Wording reduced to bare values between "|", so that expected texts show each figure and its
// place.
MachineChannelReportCopy stubReportCopy() {
    MachineChannelReportCopy copy;
    copy.header = [](int sessions) -> QString { return QString::number(sessions) + " running:"; };
    copy.line = [](const QString& name, const QString& elapsed, int turns, const QString& output, const QString& rate,
                   const QString& context) {
        // The placeholders are filled from the lowest number up, so the order of the arg calls
        // matters: name and elapsed take %1 and %2, turns %3, and the rest %4 to %6.
        return QStringLiteral("%1|%2|%3|%4|%5|%6").arg(name, elapsed).arg(turns).arg(output, rate, context);
    };
    copy.noStats = [](const QString& name) -> QString { return name + "|idle"; };
    copy.durationWords = [](std::chrono::milliseconds d) -> QString { return QString::number(d.count() / 1000) + "s"; };
    return copy;
}

TEST(SessionStats, transcripts_are_read_by_their_rules) {
    struct Case {
        const char* name;
        QByteArray text;
        // Written in the order first, last, turns, output, context, title.
        SessionStats expected;
    };
    // The user line sets the first time but is no turn. Output is 100 + 50, as the fraction of
    // 50.9 is cut. Context comes from the latest usage line: 20, with the cache figure that is
    // text ignored.
    const QByteArray usageLines =
        R"({"type":"user","timestamp":"2026-03-01T10:00:00.000Z"}
{"type":"assistant","timestamp":"2026-03-01T10:01:00Z","message":{"usage":{"input_tokens":10,"output_tokens":100,"cache_read_input_tokens":1000,"cache_creation_input_tokens":5}}}
{"type":"assistant","timestamp":"2026-03-01T10:05:00Z","message":{"usage":{"input_tokens":20,"output_tokens":50.9,"cache_read_input_tokens":"many"}}}
)";
    // In the split response, msg_1 counts once with its last output, 40, while the two lines
    // without an id count separately even though their figures are equal: 40 + 2 + 2 = 44 over 3
    // turns. In the broken file, the bad JSON, the array, the blank line and the unreadable time
    // are each passed over, and the last line counts without a line break after it. A blank custom
    // title does not erase "Mine".
    const QList<Case> cases = {
        {"usage lines", usageLines,
         {reportTime("2026-03-01T10:00:00Z"), reportTime("2026-03-01T10:05:00Z"), 2, 150, 20, std::nullopt}},
        {"a response split over three lines counts once, with its latest figures",
         R"({"timestamp":"2026-03-01T10:00:00Z","message":{"id":"msg_1","usage":{"input_tokens":7,"output_tokens":3}}}
{"timestamp":"2026-03-01T10:00:01Z","message":{"id":"msg_1","usage":{"input_tokens":7,"output_tokens":3}}}
{"timestamp":"2026-03-01T10:00:02Z","message":{"id":"msg_1","usage":{"input_tokens":7,"output_tokens":40}}}
{"timestamp":"2026-03-01T10:00:03Z","message":{"usage":{"input_tokens":9,"output_tokens":2}}}
{"timestamp":"2026-03-01T10:00:04Z","message":{"usage":{"input_tokens":9,"output_tokens":2}}}
)",
         {reportTime("2026-03-01T10:00:00Z"), reportTime("2026-03-01T10:00:04Z"), 3, 44, 9, std::nullopt}},
        {"a broken line is skipped and later lines still count",
         "{\"timestamp\":\"2026-03-01T10:00:00Z\"}\n{not json\n[1,2]\n  \n"
         "{\"timestamp\":\"yesterday\"}\n{\"timestamp\":\"2026-03-01T11:00:00Z\",\"message\":{\"usage\":{\"output_tokens\":5}}}",
         {reportTime("2026-03-01T10:00:00Z"), reportTime("2026-03-01T11:00:00Z"), 1, 5, 0, std::nullopt}},
        {"the custom title wins over a later automatic one",
         R"({"type":"custom-title","customTitle":"  Mine  "}
{"type":"ai-title","aiTitle":"Auto"}
{"type":"custom-title","customTitle":"   "}
)",
         {std::nullopt, std::nullopt, 0, 0, 0, QString("Mine")}},
        {"the latest automatic title", "{\"type\":\"ai-title\",\"aiTitle\":\"One\"}\n{\"type\":\"ai-title\",\"aiTitle\":\"Two\"}",
         {std::nullopt, std::nullopt, 0, 0, 0, QString("Two")}},
    };
    test::TempRoots roots;
    for (const Case& c : cases) {
        const SessionStats stats = readSessionStats(transcriptTempFile(roots, c.text));
        EXPECT_EQ(stats, c.expected) << c.name;
    }
    // A missing file gives the same empty figures as a file with nothing usable in it; the caller
    // gets no error.
    EXPECT_EQ(readSessionStats(roots.path() + "/missing.jsonl"), SessionStats{});
    const SessionStats timed = readSessionStats(transcriptTempFile(roots, usageLines));
    EXPECT_EQ(timed.elapsed(), std::chrono::milliseconds(5 * 60 * 1000));
    // Without a first and last time there is no duration at all, which differs from a duration of
    // zero.
    EXPECT_EQ(SessionStats{}.elapsed(), std::nullopt);
}

TEST(SessionStats, transcripts_are_found_in_the_programs_folders_only) {
    test::TempRoots roots;
    const QString home = roots.path() + "/home";
    const QString config = roots.path() + "/config";
    writeTranscriptFixture(home + "/.claude/projects/-work-a/s-1.jsonl", "{}");
    writeTranscriptFixture(home + "/.claude/projects/-work-b/s-2.jsonl", "{}");
    // s-2 exists under both roots, so the result shows which one is searched first.
    writeTranscriptFixture(config + "/projects/-work-c/s-2.jsonl", "{}");
    writeTranscriptFixture(roots.path() + "/elsewhere/s-3.jsonl", "{}");
    writeTranscriptFixture(home + "/.claude/secret.jsonl", "{}");
    // s-3 can be reached from the projects folder through this link alone; finding it would mean
    // that the search had left the folder.
    ASSERT_TRUE(QFile::link(roots.path() + "/elsewhere", home + "/.claude/projects/linked"));

    QProcessEnvironment plain;
    plain.insert("HOME", home);
    // Keeps HOME as well, so the case that falls back to it has somewhere to look.
    QProcessEnvironment configured = plain;
    configured.insert("CLAUDE_CONFIG_DIR", config);
    struct Case {
        const char* name;
        QProcessEnvironment environment;
        QString id;
        std::optional<QString> expected;
    };
    // The id becomes part of a file name, so it has to be checked as a whole. The line break case
    // matters because "$" in a regular expression also matches just before a final line break.
    // With an empty environment the search must not turn to the real user's home.
    const QList<Case> cases = {
        {"under HOME", plain, "s-1", home + "/.claude/projects/-work-a/s-1.jsonl"},
        {"the configured folder first", configured, "s-2", config + "/projects/-work-c/s-2.jsonl"},
        {"HOME when the configured folder lacks it", configured, "s-1", home + "/.claude/projects/-work-a/s-1.jsonl"},
        {"a linked folder is not followed", plain, "s-3", std::nullopt},
        {"an id that climbs out", plain, "../secret", std::nullopt},
        {"an id with a slash", plain, "-work-a/s-1", std::nullopt},
        {"an id with a line break after it", plain, "s-1\n", std::nullopt},
        {"no such session", plain, "s-9", std::nullopt},
        {"without HOME the root is /.claude/projects", QProcessEnvironment(), "s-1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(findClaudeTranscript(c.id, c.environment), c.expected) << c.name;
}

TEST(SessionStats, the_reader_reads_a_file_again_only_when_it_changed) {
    test::TempRoots roots;
    const QString path = transcriptTempFile(roots, "{\"message\":{\"usage\":{\"output_tokens\":1}}}\n");
    // Taken before the rewrite, so that it can be put back on the changed file.
    const QDateTime stamp = QFileInfo(path).lastModified();
    SessionStatsReader reader;
    EXPECT_EQ(runTask(reader.read(path)).output, 1);

    // Same size and time: the remembered figures stand.
    writeTranscriptFixture(path, "{\"message\":{\"usage\":{\"output_tokens\":7}}}\n");
    // Writing moved the modification time, so it is set back on an open file. The size is equal
    // already, since only one digit differs. Getting 1 below proves that the file was not read
    // again.
    QFile touched(path);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(stamp, QFileDevice::FileModificationTime));
    touched.close();
    EXPECT_EQ(runTask(reader.read(path)).output, 1);

    // The added line changes the size, so the file is read again even if the clock has not moved
    // on. Its empty usage counts as a turn and adds no output: 7 over 2 turns.
    writeTranscriptFixture(path, "{\"message\":{\"usage\":{\"output_tokens\":7}}}\n{\"message\":{\"usage\":{}}}\n");
    EXPECT_EQ(runTask(reader.read(path)).output, 7);
    EXPECT_EQ(runTask(reader.read(path)).turns, 2);
}

TEST(SessionStats, a_session_is_read_through_its_program_session_id) {
    test::TempRoots roots;
    // Here "type" comes after the title in the line; the order of the keys must not matter.
    writeTranscriptFixture(roots.path() + "/.claude/projects/-p/abc.jsonl",
                           "{\"customTitle\":\"Fix login\",\"type\":\"custom-title\"}\n");
    QProcessEnvironment environment;
    environment.insert("HOME", roots.path());
    SessionStatsReader reader(environment);
    PresentSession session;
    // The session's own id does not locate a transcript; hostSessionId does, as the steps below
    // show.
    session.id = "s1";
    EXPECT_EQ(runTask(reader.readSession(session)), std::nullopt) << "no program session id";
    session.hostSessionId = "zzz";
    EXPECT_EQ(runTask(reader.readSession(session)), std::nullopt) << "no transcript";
    session.hostSessionId = "abc";
    // peek answers at once from what readSession has remembered and does not go to the disk, so it
    // is empty even though the transcript exists.
    EXPECT_EQ(reader.peek(session), std::nullopt) << "nothing read yet";
    EXPECT_EQ(runTask(reader.readSession(session))->title, "Fix login");
    EXPECT_EQ(reader.peek(session)->title, "Fix login");
}

TEST(SessionReport, token_forms_and_lines) {
    // The form is chosen by the exact count, before rounding: 9960 is below 10000, keeps one
    // decimal and rounds to "10.0k", while 10000 itself gives "10k". Halves round up, so 12500
    // gives "13k".
    const QList<std::pair<qint64, QString>> forms = {{0, "0"},        {999, "999"},     {1000, "1.0k"}, {1500, "1.5k"},
                                                     {9960, "10.0k"}, {9999, "10.0k"}, {10000, "10k"}, {12400, "12k"},
                                                     {12500, "13k"}};
    for (const auto& [tokens, form] : forms) EXPECT_EQ(sessionTokenForm(tokens), form) << tokens;

    SessionStats busy;
    busy.first = reportTime("2026-03-01T10:00:00Z");
    busy.last = reportTime("2026-03-01T10:30:00Z");
    busy.turns = 12;
    // Over 30 minutes this makes 45000 / 30 = 1500 tokens a minute, shown as "1.5k".
    busy.output = 45000;
    busy.context = 123456;
    SessionStats brief = busy;
    // 59 seconds is under a minute, so the rate is shown as a dash. The 60 seconds used in
    // ReportsRig are enough for one.
    brief.last = reportTime("2026-03-01T10:00:59Z");
    SessionStats talkless = busy;
    // With no turns the session gets the line without figures, although its other values are set,
    // just like one with no stats.
    talkless.turns = 0;
    const std::optional<QString> text = composeSessionReport(
        {{"api", busy}, {"web", brief}, {"docs", talkless}, {"ops", std::nullopt}}, stubReportCopy());
    EXPECT_EQ(text, "4 running:\n\napi|1800s|12|45k|1.5k|123k\nweb|59s|12|45k|\u2014|123k\ndocs|idle\nops|idle");
    // No sessions means no text at all, not a heading with 0.
    EXPECT_EQ(composeSessionReport({}, stubReportCopy()), std::nullopt);
}

// The limit is inclusive: 600 seconds ago still counts, 601 does not. Figures without a last time
// are never active.
TEST(SessionReport, activity_is_ten_minutes_at_most) {
    const QDateTime now = reportTime("2026-03-01T10:00:00Z");
    auto lastAt = [](const QDateTime& last) {
        SessionStats stats;
        stats.last = last;
        return std::optional<SessionStats>(stats);
    };
    EXPECT_TRUE(isActivelyWorking(lastAt(now.addSecs(-600)), now));
    EXPECT_FALSE(isActivelyWorking(lastAt(now.addSecs(-601)), now));
    EXPECT_TRUE(isActivelyWorking(lastAt(now.addSecs(60)), now)) << "a clock ahead counts as active";
    EXPECT_FALSE(isActivelyWorking(SessionStats{}, now));
    EXPECT_FALSE(isActivelyWorking(std::nullopt, now));
}

// The hooks hold a pointer to this rig, so it must stay where it was built; a moved rig would
// leave them reading the old object.
struct ReportsRig {
    ReportsRig() {
        MachineChannelReportHooks hooks;
        hooks.isAway = [this] { return away; };
        hooks.hasAgent = [this](const QString& label) { return agents.contains(label); };
        // A label missing from the map reports every 30 minutes; one stored with an empty value
        // has its reports switched off.
        hooks.intervalOf = [this](const QString& label) { return intervals.value(label, minutes(30)); };
        hooks.liveSessions = [this](const QString& label) {
            QList<PresentSession> live;
            for (const PresentSession& s : sessions)
                if (s.scope == label) live.append(s);
            return live;
        };
        // The session is taken by value because a coroutine may go on after the call has returned,
        // when a reference could be dangling. The send hook does the same with its texts.
        hooks.readStats = [this](PresentSession session) -> QCoro::Task<std::optional<SessionStats>> {
            co_return statsOf(session.id);
        };
        hooks.send = [this](QString label, QString text) -> QCoro::Task<void> {
            sent.append(label + ">" + text);
            co_return;
        };
        reports = std::make_unique<MachineChannelReports>(hooks, stubReportCopy(), scheduler);
    }

    // quietMs is how long ago the session last did something, counted back from the time of each
    // reading.
    void addSession(const QString& id, const QString& label, const QString& cwd, qint64 quietMs) {
        PresentSession session;
        session.id = id;
        session.scope = label;
        session.cwd = cwd;
        sessions.append(session);
        quietMsOf.insert(id, quietMs);
    }

    /// A minute of work that ended the session's quiet time before now.
    std::optional<SessionStats> statsOf(const QString& id) const {
        if (!quietMsOf.contains(id)) return std::nullopt;
        SessionStats figures;
        // Worked out from the scheduler's present time, so a session stays equally quiet however
        // far a test advances; it changes only when quietMsOf does.
        figures.last = QDateTime::fromMSecsSinceEpoch(scheduler->nowMs() - quietMsOf.value(id));
        figures.first = figures.last->addSecs(-60);
        figures.turns = 1;
        figures.output = 10;
        return figures;
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    bool away = true;
    // The empty label is an agent of its own, next to "work".
    QStringList agents = {"", "work"};
    QHash<QString, std::optional<minutes>> intervals;
    QList<PresentSession> sessions;
    QHash<QString, qint64> quietMsOf;
    QStringList sent;
    // Declared last so that it is destroyed first, while the fields its hooks read still exist.
    std::unique_ptr<MachineChannelReports> reports;
};

TEST(MachineChannelReports, timers_follow_away_mode_and_the_interval_setting) {
    ReportsRig rig;
    rig.intervals.insert("work", std::nullopt);
    rig.reports->start("");
    rig.reports->start("work");
    rig.reports->start("gone");
    EXPECT_TRUE(rig.reports->isReporting(""));
    EXPECT_FALSE(rig.reports->isReporting("work")) << "reports are off";
    EXPECT_FALSE(rig.reports->isReporting("gone")) << "no agent";

    rig.intervals.insert("work", minutes(15));
    // Changing the setting starts nothing by itself; restart reads it again and sets the timer.
    rig.reports->restart("work");
    EXPECT_TRUE(rig.reports->isReporting("work")) << "an interval set while away starts at once";

    rig.away = false;
    // restart also serves to stop: with away mode off it ends the running timer and sets no new
    // one.
    rig.reports->restart("");
    rig.reports->restart("work");
    EXPECT_FALSE(rig.reports->isReporting(""));
    EXPECT_FALSE(rig.reports->isReporting("work"));
    rig.away = true;
    rig.reports->restart("");
    EXPECT_TRUE(rig.reports->isReporting(""));
    rig.reports->stopAll();
    // Checked on the scheduler itself, so a timer that was merely forgotten and not cancelled
    // would show up.
    EXPECT_EQ(rig.scheduler->pendingCount(), 0);
}

TEST(MachineChannelReports, each_tick_reports_the_sessions_active_in_the_last_ten_minutes) {
    ReportsRig rig;
    rig.addSession("s1", "work", "/src/api", 2 * 60'000);
    rig.addSession("s2", "work", "/src/web", 11 * 60'000);
    rig.addSession("s3", "", "/src/other", 0);
    rig.reports->start("work");

    rig.scheduler->advance(minutes(29));
    EXPECT_TRUE(rig.sent.isEmpty()) << "the first report comes one interval after the start";
    rig.scheduler->advance(minutes(1));
    ASSERT_EQ(rig.sent.size(), 1);
    // The line reads: 60 seconds of work, 1 turn, 10 tokens out, 10 a minute, and context 0
    // because the rig leaves it unset.
    EXPECT_EQ(rig.sent.at(0), "work>1 running:\n\napi|60s|1|10|10|0") << "the quiet session and other labels stay out";

    rig.quietMsOf["s1"] = 30 * 60'000;
    // The timer has to carry on after a tick with nothing to send; the next report depends on it.
    rig.scheduler->advance(minutes(30));
    EXPECT_EQ(rig.sent.size(), 1) << "everything has gone quiet: nothing is sent";

    rig.sessions.clear();
    // The sessions are asked for at every tick, so one that appeared after the start is reported.
    rig.addSession("s4", "work", "/src/new", 0);
    rig.scheduler->advance(minutes(30));
    EXPECT_EQ(rig.sent.size(), 2);
    // The agent is looked up again at the tick, not just when the timer is started.
    rig.agents.removeAll("work");
    rig.scheduler->advance(minutes(30));
    EXPECT_EQ(rig.sent.size(), 2) << "a label without an agent sends nothing";
}

TEST(MachineChannelReports, a_failed_send_is_tried_again_at_the_next_tick) {
    // Lends its scheduler and sessions only; its own reports are never started, so they add no
    // ticks.
    ReportsRig rig;
    int attempts = 0;
    MachineChannelReportHooks hooks;
    hooks.isAway = [] { return true; };
    hooks.hasAgent = [](const QString&) { return true; };
    hooks.intervalOf = [](const QString&) { return std::optional<minutes>(minutes(5)); };
    hooks.liveSessions = [&rig](const QString&) { return rig.sessions; };
    hooks.readStats = [&rig](PresentSession session) -> QCoro::Task<std::optional<SessionStats>> {
        co_return rig.statsOf(session.id);
    };
    hooks.send = [&attempts](QString, QString) -> QCoro::Task<void> {
        ++attempts;
        throw AppException("offline");
        // Never reached, but a co_return makes this lambda a coroutine: the exception is then kept
        // in the task and appears when it is awaited, not at the call.
        co_return;
    };
    MachineChannelReports reports(hooks, stubReportCopy(), rig.scheduler);
    reports.start("");
    rig.addSession("s1", "", "/src/api", 0);
    // Ten minutes at a five-minute interval are two ticks. The second attempt shows that the
    // exception from the first neither escaped nor stopped the timer.
    rig.scheduler->advance(minutes(10));
    EXPECT_EQ(attempts, 2);
    EXPECT_TRUE(reports.isReporting(""));
}

}  // namespace
}  // namespace ostrel
