/*
 * Checks how the machine channel's settings text is read, edited and stored, and how its JSON
 * state file and per-label preference flags behave. Settings travel in a circle: text is parsed
 * into fields and lines, setValue gives a changed copy, render turns that back into text, and the
 * settings store saves it and parses it again on load. The state store instead queues a save and
 * writes it later, so a test must drain events, flush or destroy the store before it looks at the
 * disk. Each test that touches files uses a temporary root of its own.
 */
#include "app/features/local_agents/logic/machine_channel/machine_channel_prefs.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_settings_store.h"
#include "app/features/local_agents/logic/machine_channel/machine_channel_state.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/json/json.h"
#include "app/framework/prefs/preferences.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/temp_roots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

using std::chrono::minutes;

// Returns only the permission bits, so results compare directly with octal values such as 0600. -1
// marks a file that cannot be examined and matches no real mode.
int settingsFileMode(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 0777);
}

// A file that cannot be opened gives the same empty result as an empty file, so this is only
// meaningful when compared with text that is not empty.
QByteArray settingsFileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder is created first because QFile does not create missing parents. A failed assertion
// leaves only this helper, not the calling test, and the text is complete on disk once the QFile
// is destroyed on return.
void writeSettingsFixture(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

MachineChannelSettingsCopy stubSettingsCopy() {
    // Each copy field is a function that yields its text when called. The inner lambda keeps just
    // the pointer, which is fine for string literals since they last as long as the program.
    auto text = [](const char* value) { return [value] { return QString::fromUtf8(value); }; };
    MachineChannelSettingsCopy copy;
    copy.title = text("Title");
    copy.intro = text("Intro.");
    copy.remoteHeading = text("Remote");
    copy.remoteBody = text("Remote body.");
    copy.intervalHeading = text("Interval");
    copy.intervalBody = text("Interval body.");
    copy.inboundTitle = text("Owner");
    copy.inboundBody = text("Owner body.");
    copy.orchestrationHeading = text("Pipes");
    copy.orchestrationBody = text("Pipes body.");
    return copy;
}

// Each case parses one text and checks the resulting fields and the exact list of issues. An issue
// holds the zero-based line number and the line as written, and a case that names no issues
// requires that there are none.
TEST(MachineChannelSettings, lines_are_read_by_their_rules) {
    using Check = std::function<void(const MachineChannelSettings&)>;
    struct Case {
        const char* name;
        QString text;
        Check check;
        QList<MachineChannelSettingsIssue> issues;
    };
    const QList<Case> cases = {
        {"mixed-case key, full-width colon, upper-case value", QString::fromUtf8("Remote-Prompts\xEF\xBC\x9AOFF"),
         [](const auto& s) { EXPECT_FALSE(s.remotePrompts); }},
        {"star bullet and hours", "* report-interval: 2 hours",
         [](const auto& s) { EXPECT_EQ(s.reportInterval, minutes(120)); }},
        {"zero interval keeps the default", "x\n- report-interval: 0",
         [](const auto& s) { EXPECT_EQ(s.reportInterval, minutes(30)); },
         {{1, "- report-interval: 0"}}},
        {"Chinese off switches reports off", QString::fromUtf8("report-interval: \xE5\x85\xB3\xE9\x97\xAD"),
         [](const auto& s) { EXPECT_EQ(s.reportInterval, std::nullopt); }},
        {"pipe-max over 26 keeps 3", "pipe-max: 27", [](const auto& s) { EXPECT_EQ(s.pipeMax, 3); },
         {{0, "pipe-max: 27"}}},
        {"pipe-max in range", "- pipe-max:  26 ", [](const auto& s) { EXPECT_EQ(s.pipeMax, 26); }},
        {"pipe-create allow, Chinese ask", QString::fromUtf8("pipe-create: allow\nremote-session: \xE5\x90\xA6"),
         [](const auto& s) {
             // The field says whether to ask first, so "allow" is stored as false.
             EXPECT_FALSE(s.pipeCreateAsk);
             EXPECT_FALSE(s.remoteSession);
         }},
        {"ideographic spaces around key and value",
         QString::fromUtf8("\xE3\x80\x80owner-messages\xE3\x80\x80\xEF\xBC\x9A\xE3\x80\x80no\xE3\x80\x80"),
         [](const auto& s) { EXPECT_FALSE(s.ownerMessages); }},
        {"a later line replaces an earlier one", "owner-messages: off\nowner-messages: yes",
         [](const auto& s) { EXPECT_TRUE(s.ownerMessages); }},
        {"an unreadable value keeps the earlier one", "remote-prompts: off\n\nremote-prompts: maybe",
         [](const auto& s) { EXPECT_FALSE(s.remotePrompts); },
         {{2, "remote-prompts: maybe"}}},
        {"unknown keys, headings and notes are no issues", "# Settings\n- colour: blue\nwrite here: anything",
         [](const auto& s) { EXPECT_EQ(s.lines.size(), 3); }},
    };
    for (const Case& c : cases) {
        const MachineChannelSettings settings = MachineChannelSettings::parse(c.text);
        c.check(settings);
        EXPECT_EQ(settings.issues, c.issues) << c.name;
        EXPECT_EQ(settings.hasIssues(), !c.issues.isEmpty()) << c.name;
    }
}

TEST(MachineChannelSettings, intervals_and_pipe_words) {
    // A bare number means minutes and hours are converted, so " 2H " gives 120. Zero, negative
    // numbers, fractions, other units and numbers too large to hold are refused. The empty result
    // here means "not readable", unlike an empty reportInterval in the settings, which means
    // reports are off.
    const QList<std::pair<QString, std::optional<minutes>>> intervals = {
        {"45", minutes(45)},
        {" 2H ", minutes(120)},
        {"15 mins", minutes(15)},
        {QString::fromUtf8("90\xE5\x88\x86\xE9\x92\x9F"), minutes(90)},
        {QString::fromUtf8("3\xE6\x99\x82\xE9\x96\x93"), minutes(180)},
        {QString::fromUtf8("1\xE5\xB0\x8F\xE6\x97\xB6"), minutes(60)},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"5 days", std::nullopt},
        {"1.5h", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : intervals) EXPECT_EQ(parseInterval(text), expected) << text.toStdString();

    EXPECT_EQ(parsePipeCreateAsk(" ASK "), true);
    EXPECT_EQ(parsePipeCreateAsk(QString::fromUtf8("\xE8\xA9\xA2\xE5\x95\x8F")), true);
    EXPECT_EQ(parsePipeCreateAsk(QString::fromUtf8("\xE5\x85\x81\xE8\xAE\xB8")), false);
    // An unknown word must give no value and not false, because false means pipes may be created
    // without asking.
    EXPECT_EQ(parsePipeCreateAsk("sometimes"), std::nullopt);
    EXPECT_EQ(renderInterval(), "30m");
}

TEST(MachineChannelSettings, set_value_keeps_the_owners_text) {
    struct Case {
        const char* name;
        QString text;
        QString key;
        QString value;
        QString expected;
    };
    // Only the value is exchanged: the bullet, the spacing, the key's spelling and the kind of
    // colon stay as the owner typed them. A key without a line is added at the end with a bullet,
    // after a blank line unless one is already there. CRLF does not survive, since lines are
    // joined again with plain line feeds.
    const QList<Case> cases = {
        {"bullet, spacing and full-width colon survive", QString::fromUtf8("# Mine\n*  Pipe-Create \xEF\xBC\x9A ask\n"),
         "pipe-create", "allow", QString::fromUtf8("# Mine\n*  Pipe-Create \xEF\xBC\x9A allow\n")},
        {"a missing line follows a blank line", "# Mine\nmy note\n", "pipe-create", "allow",
         "# Mine\nmy note\n\n- pipe-create: allow\n"},
        {"no second blank line", "# Mine\n\n", "pipe-create", "allow", "# Mine\n\n- pipe-create: allow\n"},
        {"no final line feed stays without one", "note\nremote-prompts: on", "remote-prompts", "off",
         "note\nremote-prompts: off"},
        {"only the first matching line changes", "pipe-max: 2\npipe-max: 4\n", "pipe-max", "5",
         "pipe-max: 5\npipe-max: 4\n"},
        {"an empty file gets the line", "", "owner-messages", "off", "- owner-messages: off\n"},
        {"CRLF lines come back with line feeds", "a\r\nreport-interval: 1h\r\n", "report-interval", "off",
         "a\nreport-interval: off\n"},
    };
    for (const Case& c : cases) {
        const MachineChannelSettings settings = MachineChannelSettings::parse(c.text).setValue(c.key, c.value);
        EXPECT_EQ(settings.render(), c.expected) << c.name;
    }
    // The text "x" has no pipe-create line, so one is added, and the fields of the returned copy
    // must already agree with it.
    const MachineChannelSettings allowed = MachineChannelSettings::parse("x").setValue("pipe-create", "allow");
    EXPECT_FALSE(allowed.pipeCreateAsk) << "the result is parsed again";
}

TEST(MachineChannelSettings, template_reads_back_as_the_defaults) {
    const QString text = machineChannelSettingsTemplate(stubSettingsCopy());
    // The full text is pinned, including the order of the sections and the blank lines between
    // them. Changing the template's layout therefore means changing this string too.
    EXPECT_EQ(text,
              "# Title\n\nIntro.\n\n## Remote\n\nRemote body.\n\n- remote-prompts: on\n\n## Owner\n\nOwner body.\n\n"
              "- owner-messages: on\n\n## Interval\n\nInterval body.\n\n- report-interval: 30m\n\n## Pipes\n\n"
              "Pipes body.\n\n- pipe-create: ask\n- pipe-max: 3\n- remote-session: on\n");
    // The template must parse without issues and render back to the same text. Otherwise a file
    // the app has just created would show the owner complaints, or change at the first edit in
    // places nobody touched.
    const MachineChannelSettings settings = MachineChannelSettings::parse(text);
    EXPECT_FALSE(settings.hasIssues());
    EXPECT_EQ(settings.reportInterval, minutes(30));
    EXPECT_EQ(settings.render(), text);
    const QString edited = settings.setValue("report-interval", "2h").render();
    EXPECT_EQ(edited, QString(text).replace("report-interval: 30m", "report-interval: 2h"));
}

TEST(MachineChannelSettingsStore, files_are_named_created_and_replaced_privately) {
    test::TempRoots roots;
    const QString folder = roots.path() + "/user-1/machine_channel";
    const MachineChannelSettingsStore store(folder);
    // Slash, colon and dot all become underscores. A slash left in the id would make it a path
    // into a subfolder instead of a file name.
    EXPECT_EQ(store.fileFor("agt/1:x.y"), folder + "/agt_1_x_y.md");

    // The first load finds no file, so it writes the template and returns its settings. That is
    // why the file, its text and the private modes of file and folder can be checked right
    // afterwards.
    const MachineChannelSettings first = store.load("agt/1:x.y", stubSettingsCopy());
    EXPECT_FALSE(first.hasIssues());
    EXPECT_EQ(settingsFileText(store.fileFor("agt/1:x.y")), machineChannelSettingsTemplate(stubSettingsCopy()).toUtf8());
    EXPECT_EQ(settingsFileMode(store.fileFor("agt/1:x.y")), 0600);
    EXPECT_EQ(settingsFileMode(folder), 0700);

    // save takes the whole rendered text and not a single value, and the load after it reads that
    // text back from disk.
    store.save("agt/1:x.y", first.setValue("remote-prompts", "off").render());
    EXPECT_FALSE(store.load("agt/1:x.y", stubSettingsCopy()).remotePrompts);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"agt_1_x_y.md"}) << "no temporary file is left";

    // A file written by hand without most of the keys is used as it is: missing keys keep their
    // defaults and the template is not merged in. The absent final line feed is remembered so that
    // render does not add one.
    writeSettingsFixture(store.fileFor("hand"), "my notes\npipe-max: 7");
    const MachineChannelSettings hand = store.load("hand", stubSettingsCopy());
    EXPECT_EQ(hand.pipeMax, 7);
    EXPECT_FALSE(hand.trailingNewline);
    EXPECT_EQ(settingsFileText(store.fileFor("hand")), "my notes\npipe-max: 7") << "an existing file is not rewritten";
}

TEST(MachineChannelSettingsStore, an_unusable_file_gives_the_defaults) {
    test::TempRoots roots;
    const QString folder = roots.path() + "/machine_channel";
    const MachineChannelSettingsStore store(folder);
    // A folder where the file should be can be neither read nor replaced.
    QDir().mkpath(store.fileFor("agt"));
    // load does not throw here but returns settings without any lines and with default values, so
    // the channel can go on. save does throw, because an edit of the owner's that was lost should
    // not go unnoticed.
    const MachineChannelSettings settings = store.load("agt", stubSettingsCopy());
    EXPECT_TRUE(settings.lines.isEmpty());
    EXPECT_TRUE(settings.remotePrompts);
    EXPECT_THROW(store.save("agt", "pipe-max: 2\n"), AppException);
}

TEST(MachineChannelStateStore, unreadable_files_read_as_an_empty_state) {
    test::TempRoots roots;
    const MachineChannelStateStore store(roots.path() + "/machine_channel");
    // The null array stands for no file at all and is told apart from "" by isNull. It has to stay
    // first, because every later entry leaves its file on disk for the next round. Valid JSON that
    // is not an object also reads as an empty state.
    const QList<QByteArray> files = {QByteArray(), "", "[1,2]", "{\"away\": tr", "\"text\""};
    for (const QByteArray& file : files) {
        if (!file.isNull()) writeSettingsFixture(store.path(), file);
        EXPECT_EQ(store.load(), Json::object()) << file.toStdString();
    }
}

TEST(MachineChannelStateStore, saves_land_in_order_once_per_turn) {
    test::TempRoots roots;
    const QString folder = roots.path() + "/user-1/machine_channel";
    auto store = std::make_unique<MachineChannelStateStore>(folder);
    store->save(Json{{"version", 1}, {"away", false}});
    // This save follows the first within the same turn of the event loop, and the later state must
    // be the one that ends up in the file.
    store->save(Json{{"version", 1}, {"away", true}});
    EXPECT_FALSE(QFileInfo::exists(store->path())) << "queued, not yet written";
    drainEvents();
    EXPECT_EQ(store->load(), (Json{{"version", 1}, {"away", true}}));
    // The text is compact and its keys keep the order in which they were given, with version ahead
    // of away.
    EXPECT_EQ(settingsFileText(store->path()), R"({"version":1,"away":true})");
    EXPECT_EQ(settingsFileMode(store->path()), 0600);
    EXPECT_EQ(settingsFileMode(folder), 0700);

    store->save(Json{{"version", 1}, {"inbox", Json::array()}});
    store.reset();
    // A new store reads the file, so the result proves that the destructor wrote the queued state
    // to disk and did not merely keep it in memory.
    EXPECT_EQ(MachineChannelStateStore(folder).load(), (Json{{"version", 1}, {"inbox", Json::array()}}))
        << "a save still queued is written when the store goes";
}

TEST(MachineChannelStateStore, a_failed_write_does_not_stop_later_ones) {
    test::TempRoots roots;
    const QString folder = roots.path() + "/machine_channel";
    MachineChannelStateStore store(folder);
    // A folder in the file's place makes the write fail. flush reports that with false instead of
    // throwing, and once the folder is gone the same store must be able to write again.
    QDir().mkpath(store.path());
    store.save(Json{{"away", true}});
    EXPECT_FALSE(store.flush());
    QDir().rmdir(store.path());
    store.save(Json{{"away", false}});
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(store.load(), (Json{{"away", false}}));
}

TEST(MachineChannelPrefs, flags_per_label) {
    test::TempRoots roots;
    FakeScheduler scheduler;
    Preferences preferences(roots.path() + "/preferences.json", scheduler);
    MachineChannelGreeting greeting(preferences);
    MachineChannelPipePrompt pipePrompt(preferences);
    // The empty label uses the bare key, without a trailing underscore, while any other label is
    // appended to it.
    EXPECT_EQ(MachineChannelGreeting::keyFor(""), "machine_channel_greeted");
    EXPECT_EQ(MachineChannelGreeting::keyFor("work"), "machine_channel_greeted_work");
    EXPECT_EQ(MachineChannelPipePrompt::keyFor("work"), "machine_channel_pipe_prompt_declined_work");

    EXPECT_FALSE(greeting.alreadyGreeted("work"));
    greeting.markGreeted("work");
    EXPECT_TRUE(greeting.alreadyGreeted("work"));
    EXPECT_FALSE(greeting.alreadyGreeted("")) << "labels do not share a flag";
    EXPECT_FALSE(pipePrompt.declined("work")) << "the two flags are apart";
    // forget removes the key altogether instead of storing false, so nothing is left behind in the
    // preferences for a label that is gone.
    greeting.forget("work");
    EXPECT_FALSE(preferences.contains("machine_channel_greeted_work"));

    // The fallback is on the quiet side: if the stored answer cannot be read, the owner is not
    // asked again. forget also clears such a value, after which the label counts as not declined.
    preferences.setString(MachineChannelPipePrompt::keyFor(""), "garbled");
    EXPECT_TRUE(pipePrompt.declined("")) << "a value that cannot be read counts as declined";
    pipePrompt.forget("");
    EXPECT_FALSE(pipePrompt.declined(""));
}

}  // namespace
}  // namespace ostrel
