// The transcript store: naming, de-duplication, the recent window, evictions that replace shards
// whole, and a workspace whose agent planted symbolic links.
#include "app/core/services/local_agent/transcript_store.h"
#include "app/framework/async/run_task.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::test {
namespace {

QByteArray readTranscriptText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeTranscriptText(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A rename puts a different inode under the same path, while writing in place keeps the old one.
// Comparing the numbers tells the two apart; 0 stands for a failed stat.
quint64 transcriptInode(const QString& path) {
    struct stat info = {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

// The stamp is fixed and does not follow the fake clock. Appended entries are still found in the
// shard named after the clock's month, so the stamp does not choose the shard.
TranscriptEntry transcriptEntry(const QString& id, const QString& text = QStringLiteral("hi"),
                                QList<TranscriptFile> files = {}) {
    return TranscriptEntry{"2026-01-01T00:00:00.000+00:00", id, "u1", "Ann", TranscriptRole::owner, text, std::move(files)};
}

class TranscriptStoreTest : public ::testing::Test {
protected:
    // The shard for the clock's current local month. No test here moves the clock, so everything
    // appended to c1 lands in this one file.
    QString shard() const { return store.dirFor("c1") + "/" + TranscriptStore::shardName(clock->now().toLocalTime()); }
    QStringList ids(const QList<TranscriptEntry>& entries) const {
        QStringList out;
        for (const TranscriptEntry& e : entries) out.push_back(e.id);
        return out;
    }

    QTemporaryDir workspace;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    // Built from workspace and clock, so it has to be declared after both.
    TranscriptStore store{workspace.path(), clock};
};

TEST(TranscriptNamingTest, segments_shards_and_stamps) {
    // Leading dots go first and other characters outside the allowed set become underscores:
    // "../x" loses its dots and its slash turns into "_". When nothing is left, as with "...", the
    // name is "unknown", so a segment can never climb out of its folder.
    for (const auto& [text, segment] : {std::pair<QString, QString>{"../x", "_x"}, {"...", "unknown"}, {"", "unknown"},
                                        {"a b/c", "a_b_c"}, {".hidden.txt", "hidden.txt"}, {"Ok-1_2.z", "Ok-1_2.z"}})
        EXPECT_EQ(TranscriptStore::safeSegment(text), segment) << text.toStdString();
    // The year is padded to four digits, which keeps shard names in date order when they are
    // sorted as text.
    EXPECT_EQ(TranscriptStore::shardName(QDateTime(QDate(987, 3, 1), QTime(0, 0))), "0987-03.jsonl");

    // The offset is -12600 seconds. Hours and minutes must be taken from its absolute value,
    // giving 3 and 30 behind a single minus sign. Milliseconds always fill three digits, and UTC
    // is written +00:00, not Z.
    const QDateTime behind(QDate(2026, 2, 3), QTime(4, 5, 6, 7), QTimeZone(-(3 * 3600 + 1800)));
    EXPECT_EQ(TranscriptStore::stampOf(behind), "2026-02-03T04:05:06.007-03:30");
    const QDateTime utc(QDate(2026, 2, 3), QTime(4, 5, 6), QTimeZone::utc());
    EXPECT_EQ(TranscriptStore::stampOf(utc), "2026-02-03T04:05:06.000+00:00");
}

TEST(TranscriptRecordTest, line_reading_rules) {
    struct Case {
        const char* line;
        bool usable;
    };
    // A line needs a non-empty id, and text and files must have the right type when present. An
    // unknown role or a bad item inside the files list does not cost the whole line.
    for (const Case& c : {Case{R"({"id": "m1", "text": "x", "role": "weird"})", true},
                          Case{R"({"id": ""})", false}, Case{R"({"text": "no id"})", false},
                          Case{R"({"id": "m1", "text": 5})", false}, Case{R"({"id": "m1", "files": {}})", false},
                          Case{R"({"id": "m1", "files": [{"name": ""}, {"name": "a", "bytes": 1.5}, 3]})", true}})
        EXPECT_EQ(TranscriptEntry::fromJson(Json::parse(c.line)).has_value(), c.usable) << c.line;
    // The nameless file is dropped. A size of 1.5 is not a whole number and counts as 0, but its
    // file is kept.
    const auto entry = TranscriptEntry::fromJson(Json::parse(R"({"id": "m1", "role": "weird",
        "files": [{"name": ""}, {"name": "a", "bytes": 1.5}, {"name": "b", "path": "files/m1-b", "bytes": 9}]})"));
    EXPECT_EQ(entry->role, TranscriptRole::other);
    EXPECT_EQ(entry->files, (QList<TranscriptFile>{{"a", std::nullopt, 0}, {"b", "files/m1-b", 9}}));
    EXPECT_EQ(dumpJson(entry->files[0].toJson()), R"({"name":"a","evicted":true})")
        << "a file without a copy is written evicted from the start";
    const auto boundary = TranscriptEntry::fromJson(Json::parse(R"({"ts": "t", "id": "__new__", "boundary": true})"));
    EXPECT_EQ(boundary->role, TranscriptRole::self);
    EXPECT_EQ(boundary->ts, "t");
}

TEST_F(TranscriptStoreTest, an_id_is_written_once_and_never_again_after_its_deletion) {
    runTask(store.append("c1", transcriptEntry("m1")));
    runTask(store.append("c1", transcriptEntry("m1", "again")));
    runTask(store.append("c1", transcriptEntry("m2")));
    // Two lines after three appends: the id alone decides, so the second m1 is ignored even though
    // its text differs.
    EXPECT_EQ(readTranscriptText(shard()).count('\n'), 2);

    // A new store on the same workspace learns the ids from the shard.
    TranscriptStore other(workspace.path(), clock);
    runTask(other.append("c1", transcriptEntry("m2")));
    EXPECT_EQ(readTranscriptText(shard()).count('\n'), 2);

    runTask(store.deleteEntry("c1", "m1"));
    // This store has already seen m1, so deleting the line does not free the id for another
    // append.
    runTask(store.append("c1", transcriptEntry("m1")));
    EXPECT_EQ(ids(runTask(store.recent("c1"))), QStringList{"m2"});
}

TEST_F(TranscriptStoreTest, the_recent_window_stops_at_a_boundary_and_the_budget) {
    runTask(store.append("c1", transcriptEntry("before")));
    runTask(store.markBoundary("c1"));
    EXPECT_TRUE(runTask(store.recent("c1")).isEmpty()) << "a newest boundary leaves nothing";

    // Entries are taken from the newest back. Two texts of 3000 characters fit the default budget
    // and a third does not, so "a" falls out until the larger budget below lets it in.
    runTask(store.append("c1", transcriptEntry("a", QString(3000, 'a'))));
    runTask(store.append("c1", transcriptEntry("b", QString(3000, 'b'))));
    runTask(store.append("c1", transcriptEntry("c", QString(3000, 'c'))));
    EXPECT_EQ(ids(runTask(store.recent("c1"))), (QStringList{"b", "c"}));
    EXPECT_EQ(ids(runTask(store.recent("c1", 100000))), (QStringList{"a", "b", "c"})) << "never past the boundary";

    // At 10000 characters this entry alone is over the budget. It is returned all the same, and
    // nothing older joins it.
    runTask(store.append("c1", transcriptEntry("big", QString(10000, 'x'))));
    EXPECT_EQ(ids(runTask(store.recent("c1"))), QStringList{"big"}) << "the newest entry is always taken";

    // An older month is read only when the newer one does not fill the window.
    writeTranscriptText(store.dirFor("c2") + "/2025-11.jsonl", R"({"id": "old", "text": "o"})" "\n");
    // The raw literal is cut in two so that "\xff" is one real byte, which is invalid in UTF-8;
    // inside the raw part it would be four plain characters. The blank lines and the plain text
    // before it must be skipped without ending the read.
    writeTranscriptText(store.dirFor("c2") + "/2025-12.jsonl",
                        "\n   \nplain text\n" R"({"id": "new", "text": "n)" "\xff" R"(!"})" "\n");
    const QList<TranscriptEntry> months = runTask(store.recent("c2"));
    // Months are visited from the newest back, but the result runs from old to new.
    EXPECT_EQ(ids(months), (QStringList{"old", "new"}));
    EXPECT_EQ(months.last().text, QStringLiteral("n\uFFFD!")) << "malformed UTF-8 is replaced, not dropped";
    EXPECT_TRUE(runTask(store.recent("")).isEmpty());
}

TEST_F(TranscriptStoreTest, an_eviction_replaces_the_shard_whole_and_marks_every_line) {
    // The copy is named after the message id and the file name, and the returned path is relative
    // to the conversation's folder.
    const auto first = runTask(store.archiveBytes("c1", QByteArray(60, 'a'), "m1", "a.png"));
    ASSERT_EQ(first, "files/m1-a.png");
    const auto second = runTask(store.archiveBytes("c1", QByteArray(60, 'b'), "m2", "b.png"));
    // The first copy is the older one.
    const QString firstPath = store.dirFor("c1") + "/" + *first;
    // Sets the access and modification times to 1000 seconds after the epoch. The two copies are
    // written moments apart, so without this their order by age could be a tie.
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(firstPath).constData(), times, 0), 0);

    runTask(store.append("c1", transcriptEntry("m1", "x", {{"a.png", first, 60}})));
    runTask(store.append("c1", transcriptEntry("m2", "y", {{"b.png", second, 60}})));
    // Written past the store on purpose: blank lines, a line that is not JSON, and a second entry
    // naming the same copy. Eviction has to mark every line that refers to the path, not just the
    // first.
    writeTranscriptText(shard(), readTranscriptText(shard()) + "\n  \nplain text\n" +
                                     R"({"id": "fwd", "files": [{"name": "a.png", "path": "files/m1-a.png", "bytes": 60}]})" "\n");
    const quint64 before = transcriptInode(shard());

    // The two copies add up to 120 bytes against a quota of 100. Removing the older one leaves 60,
    // so the second must stay.
    TranscriptStore limited(workspace.path(), clock, 100);
    runTask(limited.enforceMediaQuota());
    EXPECT_FALSE(QFile::exists(firstPath));
    EXPECT_TRUE(QFile::exists(store.dirFor("c1") + "/" + *second));
    EXPECT_NE(transcriptInode(shard()), before) << "replaced by rename, never rewritten in place";
    EXPECT_FALSE(QFile::exists(shard() + ".tmp"));

    const QList<QByteArray> lines = readTranscriptText(shard()).split('\n');
    // The five pieces are m1, m2, the plain text, fwd, and the empty piece after the last line
    // break.
    ASSERT_EQ(lines.size(), 5) << "blank lines dropped, the final line break kept";
    EXPECT_EQ(lines[2], "plain text");
    EXPECT_TRUE(lines[3].contains(R"("files":[{"name":"a.png","bytes":60,"evicted":true}])")) << lines[3].constData();
    const QList<TranscriptEntry> recent = runTask(store.recent("c1"));
    // The plain text line is kept in the shard but is no entry, so three come back. The evicted
    // file still has its name and its size of 60.
    ASSERT_EQ(recent.size(), 3);
    EXPECT_EQ(recent[0].files, (QList<TranscriptFile>{{"a.png", std::nullopt, 60}}));
    EXPECT_EQ(recent[1].files, (QList<TranscriptFile>{{"b.png", second, 60}}));
}

TEST_F(TranscriptStoreTest, a_failed_shard_replacement_leaves_the_old_shard_whole) {
    const auto archived = runTask(store.archiveBytes("c1", QByteArray(60, 'a'), "m1", "a.png"));
    runTask(store.append("c1", transcriptEntry("m1", "x", {{"a.png", archived, 60}})));
    const QByteArray before = readTranscriptText(shard());
    // The temporary name is taken by a folder, so the new shard cannot be written.
    ASSERT_TRUE(QDir().mkpath(shard() + ".tmp/blocker"));

    // A quota of 10 makes the 60-byte copy due for eviction, and the deletion needs a new shard as
    // well. Both must stop at the blocked temporary name without having touched the old file.
    TranscriptStore limited(workspace.path(), clock, 10);
    runTask(limited.enforceMediaQuota());
    runTask(limited.deleteEntry("c1", "m1"));
    EXPECT_EQ(readTranscriptText(shard()), before);
}

TEST_F(TranscriptStoreTest, planted_links_are_neither_walked_nor_deleted_through) {
    QTemporaryDir outside;
    // The names begin with "m1-", the form archived copies of m1 have, so a deletion that followed
    // the links would take the owner's files for its own.
    writeTranscriptText(outside.path() + "/m1-owner.doc", QByteArray(500, 'o'));
    writeTranscriptText(outside.path() + "/single.doc", QByteArray(500, 's'));
    runTask(store.append("c1", transcriptEntry("m1")));
    // "files" of one conversation is a link to the owner's folder; another conversation's files
    // folder holds a link to one of the owner's files.
    ASSERT_EQ(QFile::link(outside.path(), store.dirFor("c1") + "/files") ? 0 : -1, 0);
    ASSERT_TRUE(QDir().mkpath(store.dirFor("c2") + "/files"));
    ASSERT_TRUE(QFile::link(outside.path() + "/single.doc", store.dirFor("c2") + "/files/m1-link.doc"));
    // Here a whole conversation folder is a link, which tests the walk one level higher, at the
    // root.
    ASSERT_TRUE(QFile::link(outside.path(), store.root() + "/c3"));

    // With a quota of 0 every copy the walk reaches is due for removal, so any link it followed
    // would show up as a lost file.
    TranscriptStore limited(workspace.path(), clock, 0);
    runTask(limited.enforceMediaQuota());
    runTask(limited.deleteEntry("c1", "m1"));
    runTask(limited.deleteEntry("c2", "m1"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/m1-owner.doc"));
    EXPECT_TRUE(QFile::exists(outside.path() + "/single.doc"));
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files).size(), 2);
}

}  // namespace
}  // namespace ostrel::test
