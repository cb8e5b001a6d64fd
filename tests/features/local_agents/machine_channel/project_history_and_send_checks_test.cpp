// Recent project folders per label, and the checks the send verb runs on files and mentions.
#include "app/features/local_agents/logic/machine_channel/machine_project_history.h"
#include "app/features/local_agents/logic/machine_channel/send_checks.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel {
namespace {

// A fixed home folder, so the cases about the home folder give the same answer whichever user runs
// the tests.
const QString kHistoryHome = QStringLiteral("/home/me");

// Keeps the order of the entries, so comparing the result checks the newest-first order as well as
// the content.
QStringList cwdsOf(const QList<MachineProjectEntry>& entries) {
    QStringList cwds;
    for (const MachineProjectEntry& entry : entries) cwds.push_back(entry.cwd);
    return cwds;
}

TEST(MachineProjectHistory, project_like_directories) {
    // Spaces around the path and trailing separators are ignored before the path is judged: "
    // /home/me// " becomes "/home/me", which is the home folder and is refused. Only the home
    // folder itself is refused, not its parent "/home" or its child "/home/me/app". A bare drive
    // counts as a root, while a folder on a drive is accepted.
    const struct {
        const char* cwd;
        bool project;
    } cases[] = {
        {"", false},          {"  ", false},        {"/", false},           {"//", false},
        {"C:", false},        {"c:\\", false},      {"/home/me", false},    {"/home/me/", false},
        {" /home/me// ", false}, {"/home/me/app", true}, {"/home/me/app///", true}, {"D:\\src\\", true},
        {"/home", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isProjectLikeCwd(QString::fromUtf8(c.cwd), kHistoryHome), c.project) << c.cwd;
    // The home argument may end in a slash too, so both sides of the comparison need the same
    // trimming.
    EXPECT_FALSE(isProjectLikeCwd(QStringLiteral("/home/me"), QStringLiteral("/home/me/")));
}

TEST(MachineProjectHistory, project_labels) {
    // The label is the last folder name once trailing separators are dropped, with either kind of
    // slash. "/" has no name left and stands for itself, and an empty path gives an empty label.
    const struct {
        const char* cwd;
        const char* label;
    } cases[] = {
        {"/home/me/app", "app"},
        {"/home/me/app///", "app"},
        {"C:\\Users\\me\\site\\", "site"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(projectLabelOf(QString::fromUtf8(c.cwd)), QString::fromUtf8(c.label)) << c.cwd;
}

TEST(MachineProjectHistory, records_projects_newest_first_and_keeps_eight_per_label) {
    FakeClock clock;
    MachineProjectHistory history(clock, kHistoryHome);
    int saves = 0;
    // The callback counts changes worth saving. The counts below pin which calls report one and
    // which stay silent.
    history.setOnChanged([&] { ++saves; });
    for (const char* ignored : {"", "/", "C:", "/home/me", "/home/me/"}) history.record(QString::fromUtf8(ignored), QString());
    EXPECT_TRUE(history.recentFor(QString()).isEmpty());
    EXPECT_EQ(saves, 0);

    // Trimming serves only the check: an accepted path is stored exactly as it was given, trailing
    // slashes included.
    history.record(QStringLiteral("/p/with-slashes//"), QString());
    EXPECT_EQ(cwdsOf(history.recentFor(QString())), QStringList{QStringLiteral("/p/with-slashes//")});
    // Eight more folders, each a second later, make nine in total. The list holds eight, so the
    // oldest, "/p/with-slashes//", falls off the end and "/p/1" becomes the last.
    for (int i = 1; i <= 8; ++i) {
        clock.advanceMs(1000);
        history.record(QStringLiteral("/p/%1").arg(i), QString());
    }
    const QStringList kept = cwdsOf(history.recentFor(QString()));
    ASSERT_EQ(kept.size(), MachineProjectHistory::kMaxPerLabel);
    EXPECT_EQ(kept.first(), QStringLiteral("/p/8"));
    EXPECT_EQ(kept.last(), QStringLiteral("/p/1"));
    EXPECT_EQ(saves, 9);

    clock.advanceMs(1000);
    history.record(QStringLiteral("/p/8"), QString());
    EXPECT_EQ(saves, 9) << "the newest again only moves its time";
    EXPECT_EQ(history.recentFor(QString()).first().lastSeen.toMSecsSinceEpoch(), clock.nowMs());
    // "/p/3" was already listed but not first, so moving it to the front changes the order and is
    // reported. The clock has not moved since "/p/8" was recorded, so the latest call must win
    // even when the times are equal.
    history.record(QStringLiteral("/p/3"), QString());
    EXPECT_EQ(saves, 10);
    EXPECT_EQ(cwdsOf(history.recentFor(QString())).first(), QStringLiteral("/p/3"));

    // Each label has its own list, and adding to "work" is the eleventh change. Removing a folder
    // that is not listed reports nothing; removing the real one is the twelfth.
    history.record(QStringLiteral("/p/other"), QStringLiteral("work"));
    EXPECT_EQ(history.recentFor(QStringLiteral("work")).size(), 1);
    history.remove(QStringLiteral("work"), QStringLiteral("/p/none"));
    EXPECT_EQ(saves, 11);
    history.remove(QStringLiteral("work"), QStringLiteral("/p/other"));
    EXPECT_EQ(saves, 12);
    EXPECT_TRUE(history.recentFor(QStringLiteral("work")).isEmpty());
}

TEST(MachineProjectHistory, saved_form_round_trips_and_reads_the_older_list_form) {
    FakeClock clock;
    MachineProjectHistory history(clock, kHistoryHome);
    history.record(QStringLiteral("/p/a"), QString());
    clock.advanceMs(5000);
    history.record(QStringLiteral("/p/b"), QString());
    history.record(QStringLiteral("/p/c"), QStringLiteral("work"));
    // The saved form is an object keyed by label, with the default label under the empty key and
    // its newest entry at index 0.
    const Json saved = history.snapshotState();
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(jsonString(saved[""][0], "cwd"), QStringLiteral("/p/b"));
    EXPECT_EQ(saved[""][0].begin().key(), "cwd");

    MachineProjectHistory restored(clock, kHistoryHome);
    restored.restoreState(saved);
    EXPECT_EQ(restored.recentFor(QString()), history.recentFor(QString()));
    EXPECT_EQ(restored.recentFor(QStringLiteral("work")), history.recentFor(QStringLiteral("work")));

    // The list form has no labels, so its entries go to the default label. A bad entry is skipped
    // without losing the others: here the home folder, a date that cannot be read, an empty path
    // and a plain string all drop out, and only "/p/old" is left.
    restored.restoreState(Json::parse(R"([
        {"cwd": "/p/old", "last_seen": "2025-12-01T10:00:00.000"},
        {"cwd": "/home/me", "last_seen": "2025-12-01T10:00:00.000"},
        {"cwd": "/p/undated", "last_seen": "yesterday"},
        {"cwd": "", "last_seen": "2025-12-01T10:00:00.000"},
        "not an object"
    ])"));
    EXPECT_EQ(cwdsOf(restored.recentFor(QString())), QStringList{QStringLiteral("/p/old")});
    // Restoring replaces the whole state rather than merging into it, so the "work" list from the
    // earlier restore is gone.
    EXPECT_TRUE(restored.recentFor(QStringLiteral("work")).isEmpty());
}

TEST(SendChecks, files_must_be_regular_existing_and_within_the_cap) {
    QTemporaryDir dir;
    const QString exact = dir.filePath(QStringLiteral("exact.bin"));
    const QString over = dir.filePath(QStringLiteral("over.bin"));
    // Two files on either side of the limit: the cap itself is allowed, and one byte more is
    // refused.
    for (const auto& [path, size] : {std::pair{exact, kMachineSendFileCap}, std::pair{over, kMachineSendFileCap + 1}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));  // sparse: no real 100 MiB written
    }
    const QString link = dir.filePath(QStringLiteral("link"));
    // Links are judged by what they point to, so this one passes as a regular file while the link
    // to a folder below is refused.
    ASSERT_TRUE(QFile::link(exact, link));
    const QString folderLink = dir.filePath(QStringLiteral("folder-link"));
    ASSERT_TRUE(QFile::link(dir.path(), folderLink));
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Nothing ever writes to this pipe, so a check that opened it for reading would hang. The kind
    // of file has to be found without opening it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString advice = QStringLiteral(" — give an absolute path to an existing file on this machine");

    const struct {
        QStringList paths;
        std::optional<QString> error;
    } cases[] = {
        {{}, std::nullopt},
        {{exact, link}, std::nullopt},
        {{missing}, QStringLiteral("file not found: ") + missing + advice},
        {{dir.path()}, QStringLiteral("not a regular file: ") + dir.path() + advice},
        {{folderLink}, QStringLiteral("not a regular file: ") + folderLink + advice},
        {{fifo}, QStringLiteral("not a regular file: ") + fifo + advice},
        {{QStringLiteral("/dev/zero")}, QStringLiteral("not a regular file: /dev/zero") + advice},
        {{exact, over, missing},
         QStringLiteral("file too large: ") + over +
             QStringLiteral(" is 104857601 bytes, the media surface caps at 104857600 (100 MiB)")},
    };
    // An empty result means the files may be sent. Paths are checked in order and the first
    // failure is the one reported, so with exact, over and missing the answer is about the size of
    // over.
    for (const auto& c : cases) EXPECT_EQ(validateSendFiles(c.paths), c.error) << c.paths.join(u',').toStdString();
}

TEST(SendChecks, mentions_parse_or_give_the_first_error) {
    const QString needBoth = QStringLiteral(
        "each mention needs both user_id and display — the display name is what renders in the bubble, the app does "
        "not look names up");
    // An absent argument and a JSON null both mean no mentions. One bad entry discards the whole
    // list, even when the entry before it was good. A number as user_id is turned into text first,
    // so 42 fails as a malformed id and not as a missing one.
    const struct {
        const char* raw;
        const char* fragments;
        std::optional<QString> error;
    } cases[] = {
        {nullptr, "[]", std::nullopt},
        {"null", "[]", std::nullopt},
        {R"([{"user_id": " usr_1 ", "display": " Ann "}, {"user_id": "all", "display": "everyone"}])",
         R"([{"kind":"mention","user_id":"usr_1","display":"Ann"},{"kind":"mention","user_id":"all","display":"everyone"}])",
         std::nullopt},
        {R"({"user_id": "usr_1"})", "[]", QStringLiteral("mentions must be a list of {user_id, display} objects")},
        {R"([{"user_id": "usr_1", "display": "A"}, "usr_2"])", "[]",
         QStringLiteral("each mention must be a {user_id, display} object")},
        {R"([{"user_id": "usr_1", "display": "  "}])", "[]", needBoth},
        {R"([{"display": "Ann"}])", "[]", needBoth},
        {R"([{"user_id": "annie", "display": "Ann"}])", "[]",
         QStringLiteral("mention user_id must be a usr_… id (or \"all\" for @everyone), got \"annie\" — display names "
                        "are not addresses")},
        {R"([{"user_id": 42, "display": "Ann"}])", "[]",
         QStringLiteral("mention user_id must be a usr_… id (or \"all\" for @everyone), got \"42\" — display names "
                        "are not addresses")},
    };
    for (const auto& c : cases) {
        // parseSendMentions takes a pointer, so the parsed value is held in a local that outlives
        // the call. A null pointer stands for an argument that was not given.
        const std::optional<Json> raw = c.raw ? parseJson(QByteArray(c.raw)) : std::nullopt;
        const auto [fragments, error] = parseSendMentions(raw ? &*raw : nullptr);
        EXPECT_EQ(error, c.error) << (c.raw ? c.raw : "absent");
        Json list = Json::array();
        for (const Json& fragment : fragments) list.push_back(fragment);
        EXPECT_EQ(list.dump(), Json::parse(c.fragments).dump()) << (c.raw ? c.raw : "absent");
    }
}

TEST(SendChecks, leading_mentions_come_before_the_text) {
    const Json mention = Json::parse(R"({"kind":"mention","user_id":"usr_1","display":"Ann"})");
    const auto dumped = [](const QList<Json>& fragments) {
        Json list = Json::array();
        for (const Json& fragment : fragments) list.push_back(fragment);
        return list.dump();
    };
    // After a mention the text gains a leading space, so "hi" becomes " hi" and does not stick to
    // the name. Without a mention the text is unchanged, and an empty text adds no text fragment
    // at all.
    EXPECT_EQ(dumped(mentionLeadFragments({mention}, QStringLiteral("hi"))),
              R"([{"kind":"mention","user_id":"usr_1","display":"Ann"},{"kind":"text","text":" hi"}])");
    EXPECT_EQ(dumped(mentionLeadFragments({}, QStringLiteral("hi"))), R"([{"kind":"text","text":"hi"}])");
    EXPECT_EQ(dumped(mentionLeadFragments({mention}, QString())), R"([{"kind":"mention","user_id":"usr_1","display":"Ann"}])");
}

}  // namespace
}  // namespace ostrel
