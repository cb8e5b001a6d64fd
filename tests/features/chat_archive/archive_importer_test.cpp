// Restoring archives: the preview's verdicts, a round trip between two devices, restoring twice,
// the stored messages an archive may not rewrite, and hostile archives refused whole.
#include "tests/features/chat_archive/archive_test_support.h"

#include "app/core/network/human_error.h"

#include <QtEndian>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

namespace ostrel::test {
namespace {

using namespace std::chrono_literals;

// The owner is inserted without JSON escaping, so it must not contain quotes or backslashes.
QByteArray manifestOf(const QString& owner, int version = 1) {
    return QStringLiteral(R"({"format_version":%1,"owner_user_id":"%2","scope":"all","conversation_count":1})")
        .arg(version)
        .arg(owner)
        .toUtf8();
}

// Builds one line of messages.jsonl, including its line break. The body has images at positions 0
// and 2 with a text between them, so the keys of `media` should be "0" or "2". `media` is raw JSON
// that maps a fragment position to a file name in the archive.
QByteArray recordOf(const QString& chatId, const QString& id, qint64 at, const QString& media = {}) {
    QString record = QStringLiteral(
                         R"({"kind":"history_sync_message","chat_id":"%1","message_id":"%2","sender_id":"u-1","emitted_at":%3,)"
                         R"("body":[{"kind":"image","url":"/m/%2","name":"a.png"},{"kind":"text","text":"t"},)"
                         R"({"kind":"image","url":"/m/%2b"}])")
                         .arg(chatId, id)
                         .arg(at);
    // The record's closing brace is still missing at this point, which lets the metadata be
    // appended as one more key. The extra note is there to show whether other metadata survives a
    // restore.
    if (!media.isEmpty()) record += QStringLiteral(R"(,"metadata":{"archived_media":%1,"note":"kept"})").arg(media);
    return (record + "}\n").toUtf8();
}

// The order of the entries matters to the tests: they replace the records through index 2 and the
// attachment bytes through index 5. The record's "0":"a.png" refers to media/c1/a.png, so chat id,
// position and file name have to stay in step.
QList<CraftedEntry> goodArchive() {
    return {{"manifest.json", manifestOf("u-1")},
            {"conversations.json", R"([{"chat_id":"c1","title":"Ada","message_count":1}])"},
            {"messages.jsonl", recordOf("c1", "m1", 1000, R"({"0":"a.png"})")},
            {"media/", ""},
            {"media/c1/", ""},
            {"media/c1/a.png", "PNG"}};
}

// Computes the checksum bit by bit without a table, which is enough for the small contents written
// here. Empty content gives 0, because the starting value is inverted again at the end.
quint32 crc32Of(const QByteArray& bytes) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        // The subtraction turns the low bit into a mask: 1 becomes 0xFFFFFFFF and lets the
        // polynomial through, 0 stays 0 and cancels it. This avoids a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

/// Writes a zip of stored entries directly: libzip takes seconds to write hundreds of thousands.
void writeStoredZip(const QString& path, const QList<CraftedEntry>& entries) {
    // Appends the lowest `bytes` bytes of the value, least significant first, on a host of either
    // byte order. For example, 0x04034b50 with 4 bytes is written as 50 4b 03 04. The count may
    // not exceed 8, the size of the buffer value.
    const auto le = [](QByteArray& out, quint64 value, int bytes) {
        const quint64 little = qToLittleEndian(value);
        out.append(reinterpret_cast<const char*>(&little), bytes);
    };
    // The local entries and the central directory grow side by side in one pass, and the directory
    // is appended once the last entry is written.
    QByteArray data;
    QByteArray directory;
    // A local header takes 30 bytes and a directory record 46 before the name. A name such as
    // "media/c7/199999" adds 15, so 64 and 80 bytes per entry avoid repeated growth.
    data.reserve(entries.size() * 64);
    directory.reserve(entries.size() * 80);
    for (const CraftedEntry& e : entries) {
        const quint32 crc = crc32Of(e.content);
        // Must be taken before the header is appended, because the directory record has to point
        // at the header's first byte. It is stored in 4 bytes, so the entries together must stay
        // below 4 GiB.
        const qint64 offset = data.size();
        le(data, 0x04034b50, 4);
        le(data, 20, 2);
        le(data, 0x0800, 2);  // UTF-8 names
        le(data, 0, 2);       // stored
        le(data, 0, 4);
        le(data, crc, 4);
        // The packed and the unpacked size are the same, since the content is written without
        // compression.
        le(data, e.content.size(), 4);
        le(data, e.content.size(), 4);
        le(data, e.name.size(), 2);
        le(data, 0, 2);
        data += e.name + e.content;
        // The directory record repeats the flags, checksum, sizes and name length of the local
        // header. The two must agree, or a reader may take the zip for damaged before it gets to
        // count the entries.
        le(directory, 0x02014b50, 4);
        le(directory, 20, 2);
        le(directory, 20, 2);
        le(directory, 0x0800, 2);
        le(directory, 0, 2);
        le(directory, 0, 4);
        le(directory, crc, 4);
        le(directory, e.content.size(), 4);
        le(directory, e.content.size(), 4);
        le(directory, e.name.size(), 2);
        le(directory, 0, 2);
        le(directory, 0, 2);
        le(directory, 0, 2);
        le(directory, 0, 2);
        le(directory, 0, 4);
        le(directory, offset, 4);
        directory += e.name;
    }
    // Both values are read before the directory is appended; afterwards the data size would no
    // longer give the directory's start.
    const qint64 directoryOffset = data.size();
    const qint64 count = entries.size();
    data += directory;
    // More than 65,535 entries need the zip64 end records.
    const qint64 zip64At = data.size();
    le(data, 0x06064b50, 4);
    // This size leaves out the signature and the size field itself: the record is 56 bytes long,
    // less 4 and 8 gives 44.
    le(data, 44, 8);
    le(data, 45, 2);
    le(data, 45, 2);
    le(data, 0, 4);
    le(data, 0, 4);
    le(data, count, 8);
    le(data, count, 8);
    le(data, directory.size(), 8);
    le(data, directoryOffset, 8);
    le(data, 0x07064b50, 4);
    le(data, 0, 4);
    // The locator names the position of the zip64 record, which is how a reader coming from the
    // end of the file finds it.
    le(data, zip64At, 8);
    le(data, 1, 4);
    le(data, 0x06054b50, 4);
    le(data, 0, 2);
    le(data, 0, 2);
    // A 16-bit count ends at 65,535, so a count above 200,000 cannot be given here. The filled
    // fields, like the filled offset below, send the reader to the zip64 record for the real
    // values.
    le(data, 0xFFFF, 2);
    le(data, 0xFFFF, 2);
    le(data, directory.size(), 4);
    le(data, 0xFFFFFFFFu, 4);
    le(data, 0, 2);
    writeFile(path, data);
}

TEST(ArchivePreviewTest, verdicts) {
    QTemporaryDir dir;
    const auto zip = [&](const QString& name, const QList<CraftedEntry>& entries) {
        const QString path = dir.filePath(name);
        craftArchive(path, entries);
        return path;
    };
    writeFile(dir.filePath("plain.zip"), "this is not a zip");
    const QString good = zip("good.zip", goodArchive());
    // A zip keeps its directory at the end, so cutting off the second half removes the part needed
    // to open it.
    QByteArray half = readFile(good);
    half.truncate(half.size() / 2);
    writeFile(dir.filePath("half.zip"), half);
    struct Case {
        const char* what;
        QString path;
        QString user;
        ArchivePreviewStatus status;
        // Zero is expected for refused archives too: one that belongs to another account does not
        // reveal its conversations in the preview.
        qsizetype conversations = 0;
    };
    // The newer archive also belongs to another user, yet the verdict is tooNew, so the version is
    // judged before the account. The oversized manifest is padded with spaces and would still
    // parse, which leaves its size as the reason for refusal. Without a conversation list the
    // archive is accepted but has nothing to restore.
    const Case cases[] = {
        {"restorable", good, "u-1", ArchivePreviewStatus::ok, 1},
        {"no manifest", zip("a.zip", {{"messages.jsonl", "{}"}}), "u-1", ArchivePreviewStatus::notAnArchive},
        {"not a zip", dir.filePath("plain.zip"), "u-1", ArchivePreviewStatus::notAnArchive},
        {"cut in half", dir.filePath("half.zip"), "u-1", ArchivePreviewStatus::notAnArchive},
        {"manifest is an array", zip("b.zip", {{"manifest.json", "[1]"}}), "u-1", ArchivePreviewStatus::notAnArchive},
        {"manifest over 1 MiB", zip("c.zip", {{"manifest.json", manifestOf("u-1") + QByteArray(1 << 20, ' ')}}), "u-1",
         ArchivePreviewStatus::notAnArchive},
        {"newer format", zip("d.zip", {{"manifest.json", manifestOf("u-2", 2)}}), "u-1", ArchivePreviewStatus::tooNew},
        {"another account", good, "u-2", ArchivePreviewStatus::wrongAccount},
        {"nobody signed in", good, "", ArchivePreviewStatus::wrongAccount},
        {"no conversation list", zip("e.zip", {{"manifest.json", manifestOf("u-1")}}), "u-1", ArchivePreviewStatus::ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ArchivePreview preview = runTask(previewArchive(c.user, c.path));
        EXPECT_EQ(preview.status, c.status);
        EXPECT_EQ(preview.conversations.size(), c.conversations);
        EXPECT_EQ(preview.isRestorable(), c.conversations > 0);
        // An archive that is too new or belongs to someone else still hands over its manifest, so
        // the caller can say what was found.
        EXPECT_EQ(preview.manifest.has_value(), c.status != ArchivePreviewStatus::notAnArchive);
    }
}

// Device `a` must stay alive for the whole test, because the exported zip lies in its temporary
// folder.
TEST(ArchiveImporterTest, a_round_trip_restores_messages_and_attachments_and_a_second_restore_adds_nothing) {
    ArchiveDevice a;
    a.chat("c1", "Ada");
    a.chat("c2", "Team", "group");
    a.message("c1", "m1", 1000, {mediaJson("image", "/p", "photo.jpg"), textJson("look")});
    a.message("c1", "m2", 2000, {textJson("nice")});
    a.message("c2", "g1", 1500, {mediaJson("file", "/d", "doc.pdf")});
    a.file("/p", "JPEG");
    a.file("/d", "PDF");
    const ArchiveExportOutcome exported = a.exportChats({a.source("c1", "Ada"), a.source("c2", "Team", "group")});

    ArchiveDevice b;
    QList<qint64> progress;
    const ArchiveImportOutcome first = b.importZip(exported.zipPath, {"c1", "c2"}, b.importServices(), &progress);

    // The three numbers are the messages added, the chats that gained a message, and the records
    // read. Here three messages went into two chats.
    EXPECT_EQ(first, (ArchiveImportOutcome{3, 2, 3}));
    EXPECT_EQ(progress, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM messages"), 3);
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM chats"), 2);
    EXPECT_EQ(treeOf(b.downloads), (QStringList{"doc.pdf", "photo.jpg"}));
    // The value also holds the chat id and the body, as the snapshot joins them. The path checked
    // next has to lie in the downloads of `b`, so the reference was rewritten for this device.
    const QString metadata = b.snapshot().value("m1");
    EXPECT_TRUE(metadata.contains(b.downloads + "/photo.jpg")) << metadata.toStdString();
    EXPECT_EQ(treeOf(b.work), QStringList{}) << "the extraction folder is gone";

    const QMap<QString, QString> before = b.snapshot();
    QList<qint64> again;
    const ArchiveImportOutcome second = b.importZip(exported.zipPath, {"c1", "c2"}, b.importServices(), &again);

    EXPECT_EQ(second, (ArchiveImportOutcome{0, 0, 3})) << "messages stored already are read, not restored again";
    EXPECT_EQ(again, (QList<qint64>{1, 2, 3})) << "the progress still walks through them";
    EXPECT_EQ(b.snapshot(), before);
    // If attachments were stored again, the taken names would show up as "2-doc.pdf" and
    // "2-photo.jpg".
    EXPECT_EQ(treeOf(b.downloads), (QStringList{"doc.pdf", "photo.jpg"}));
}

TEST(ArchiveImporterTest, an_archive_never_rewrites_a_stored_message) {
    ArchiveDevice b;
    b.chat("c1", "Mine");
    b.message("c1", "m1", 1000, {textJson("edited since")});
    const QString zip = b.dir.filePath("in.zip");
    QList<CraftedEntry> entries = goodArchive();
    // The archived m1 has the same id as the stored one but another body and an attachment, so a
    // rewrite or a needless copy would show. m2 is new and proves that the restore went on past
    // m1.
    entries[2].content = recordOf("c1", "m1", 1000, R"({"0":"a.png"})") + recordOf("c1", "m2", 2000);
    craftArchive(zip, entries);

    const ArchiveImportOutcome outcome = b.importZip(zip, {"c1"});

    EXPECT_EQ(outcome, (ArchiveImportOutcome{1, 1, 2})) << "only m2 was added";
    EXPECT_TRUE(b.snapshot().value("m1").contains("edited since"));
    EXPECT_TRUE(b.snapshot().contains("m2"));
    // The archive calls this chat "Ada", so finding "Mine" shows that preparing the chat left the
    // existing row alone.
    EXPECT_EQ(b.snapshot().value("chat:c1"), "Mine") << "an existing chat row keeps its title";
    EXPECT_EQ(treeOf(b.downloads), QStringList{}) << "no attachment is copied for a message already stored";
}

TEST(ArchiveImporterTest, relocates_only_attachments_it_could_store_and_skips_unchosen_chats) {
    ArchiveDevice b;
    const QString zip = b.dir.filePath("in.zip");
    QList<CraftedEntry> entries = goodArchive();
    // Position 2 names a file that the archive does not contain. Around the two wanted records
    // stand empty lines, one of spaces, one that is not JSON and a record of c9, which was not
    // chosen. m2 is older than m1, and it is restored all the same.
    entries[2].content = recordOf("c1", "m1", 1000, R"({"0":"a.png","2":"missing.png"})") + "\n  \nnot json\n" +
                         recordOf("c9", "x1", 1000) + "\r\n" + recordOf("c1", "m2", 900);
    craftArchive(zip, entries);

    const ArchiveImportOutcome outcome = b.importZip(zip, {"c1"});

    EXPECT_EQ(outcome, (ArchiveImportOutcome{2, 1, 2})) << "blank, broken and unchosen lines are not read";
    const QString m1 = b.snapshot().value("m1");
    // The closing brace right after a.png is part of the check: it fails if the missing attachment
    // at position 2 were kept in the map.
    EXPECT_TRUE(m1.contains(QStringLiteral(R"("archived_media":{"0":"%1/a.png"})").arg(b.downloads))) << m1.toStdString();
    EXPECT_TRUE(m1.contains("\"note\":\"kept\""));
    EXPECT_FALSE(b.snapshot().contains("x1"));
}

TEST(ArchiveImporterTest, reuses_a_downloaded_copy_with_the_same_content) {
    ArchiveDevice b;
    // The bytes equal those of the archived a.png; the equal content is what allows the existing
    // file to stand in for it.
    writeFile(b.downloads + "/a.png", "PNG");
    const QString zip = b.dir.filePath("in.zip");
    craftArchive(zip, goodArchive());
    ArchiveImportServices services = b.importServices();
    // Wraps the plain store instead of replacing it. With the plain store alone, the taken name
    // would lead to a second file, "2-a.png".
    services.storeMedia = archiveMediaStoreReusing(b.downloads, services.storeMedia);

    b.importZip(zip, {"c1"}, services);

    EXPECT_EQ(treeOf(b.downloads), QStringList{"a.png"});
    EXPECT_TRUE(b.snapshot().value("m1").contains(b.downloads + "/a.png"));
}

TEST(ArchiveImporterTest, without_a_record_file_nothing_is_restored) {
    ArchiveDevice b;
    const QString zip = b.dir.filePath("in.zip");
    // The archive has a manifest and an attachment but no messages.jsonl. The chosen chat must not
    // get a row either, so an empty restore leaves no empty chat behind.
    craftArchive(zip, {{"manifest.json", manifestOf("u-1")}, {"media/c1/a.png", "PNG"}});
    EXPECT_EQ(b.importZip(zip, {"c1"}), (ArchiveImportOutcome{0, 0, 0})) << "nothing was read";
    EXPECT_EQ(b.count("SELECT COUNT(*) FROM chats"), 0);
    EXPECT_EQ(treeOf(b.work), QStringList{});
}

// Stands in for a slow commit. The record is taken by value because the coroutine is suspended
// while the timer runs and must not depend on the caller's reference. The pointers refer to locals
// of the test, which have to outlive the import.
QCoro::Task<void> commitLater(HistorySyncMessage record, QStringList* order, int* inFlight, int* most) {
    // This runs before the first suspension, so the list shows the order in which records were
    // handed over, whatever order the timers finish in.
    order->push_back(record.messageId);
    *most = std::max(*most, ++*inFlight);
    QTimer later;
    later.setSingleShot(true);
    later.start(1ms);
    co_await later;
    // Lowering the count after the wait makes it cover the whole time from handing over to commit.
    --*inFlight;
}

TEST(ArchiveImporterTest, replays_in_file_order_with_a_bounded_number_awaiting_commit) {
    ArchiveDevice b;
    QByteArray lines;
    QStringList expected;
    for (int i = 0; i < 1200; ++i) {
        // The ids count down from m1199 to m0000 while the file goes forward, so a replay sorted
        // by id would not match the expected list.
        const QString id = QStringLiteral("m%1").arg(1199 - i, 4, 10, QLatin1Char('0'));
        lines += recordOf("c1", id, 1000 + i);
        expected << id;
    }
    const QString zip = b.dir.filePath("in.zip");
    craftArchive(zip, {{"manifest.json", manifestOf("u-1")}, {"messages.jsonl", lines}});
    QStringList order;
    int inFlight = 0;
    int most = 0;
    ArchiveImportServices services = b.importServices();
    // Replaces the receiver, so no record reaches the database here. Just the order and the
    // overlap of the calls are under test.
    services.onMessage = [&](const HistorySyncMessage& record) { return commitLater(record, &order, &inFlight, &most); };
    QList<qint64> progress;

    const ArchiveImportOutcome outcome = b.importZip(zip, {"c1"}, services, &progress);

    EXPECT_EQ(outcome.imported, 1200);
    EXPECT_EQ(order, expected);
    // The upper limit keeps a large archive from piling up uncommitted records. The lower one
    // below proves that the calls do overlap, since waiting for each commit in turn would leave
    // the maximum at 1.
    EXPECT_LE(most, kArchiveReplayWindow);
    EXPECT_GT(most, 20) << "records were committed one at a time";
    EXPECT_EQ(progress.size(), 1200);
    EXPECT_EQ(progress.last(), 1200);
}

TEST(ArchiveImporterTest, hostile_archives_are_refused_whole_and_change_nothing) {
    struct Case {
        const char* what;
        ZipRefusal reason;
        // Depending on the case, this changes the entries before the zip is written, writes the
        // zip itself, or damages the finished file. The loop below decides which from the text in
        // `what`.
        std::function<void(QList<CraftedEntry>&, const QString& zip)> craft;
        QSet<QString> chosen = {"c1"};
        // 64 GiB is ample for each archive here, so the space check stays out of the way unless a
        // case lowers it.
        qint64 freeBytes = qint64(64) << 30;
    };
    constexpr ZipRefusal unsafe = ZipRefusal::unsafeEntry;
    // The chat id case leaves the archive untouched and fails because of the chosen ids alone. In
    // the free space case, 16 bytes remain after the 1 GiB reserve, less than the manifest by
    // itself needs. The ratio case packs 8 MiB of zeros, which deflate shrinks to a few KiB.
    const Case cases[] = {
        {"an entry climbing out", unsafe, [](QList<CraftedEntry>& e, const QString&) { e.push_back({"media/c1/../../../escape.txt", "x"}); }},
        {"a parent entry", unsafe, [](QList<CraftedEntry>& e, const QString&) { e.push_back({"../escape.txt", "x"}); }},
        {"an absolute entry", unsafe, [](QList<CraftedEntry>& e, const QString&) { e.push_back({"/tmp/escape.txt", "x"}); }},
        {"a link", unsafe, [](QList<CraftedEntry>& e, const QString&) { e.push_back({"media/c1/b.png", "/etc/passwd", true}); }},
        {"a traversing attachment name", unsafe,
         [](QList<CraftedEntry>& e, const QString&) {
             // The entry names are all harmless here; the bad path sits inside a record. This
             // shows that attachment names are checked as well as zip entries.
             e[2].content += recordOf("c1", "m2", 2000, R"({"0":"../../.ssh/id_rsa"})");
         }},
        {"a chat id that is a path", unsafe, [](QList<CraftedEntry>&, const QString&) {}, {"c1", "../x"}},
        {"declared sizes beyond the free space less 1 GiB", ZipRefusal::notEnoughSpace, [](QList<CraftedEntry>&, const QString&) {}, {"c1"},
         (qint64(1) << 30) + 16},
        {"a ratio over 1000:1", ZipRefusal::suspiciousRatio, [](QList<CraftedEntry>& e, const QString&) { e.push_back({"media/c1/bomb.bin", QByteArray(8 << 20, '\0')}); }},
        {"more than 200,000 entries", ZipRefusal::tooManyEntries,
         [](QList<CraftedEntry>& e, const QString& zip) {
             // Stops with exactly one entry more than the limit, counting the six of the good
             // archive. The numbers keep the names distinct.
             for (int i = 0; e.size() <= kStrictUnzipMaxEntries; ++i) e.push_back({"media/c7/" + QByteArray::number(i), {}});
             writeStoredZip(zip, e);
         }},
        {"a zip cut in half", ZipRefusal::damaged,
         [](QList<CraftedEntry>&, const QString& zip) {
             QByteArray bytes = readFile(zip);
             bytes.truncate(bytes.size() / 2);
             writeFile(zip, bytes);
         }},
        {"a checksum mismatch", ZipRefusal::damaged,
         [](QList<CraftedEntry>& e, const QString& zip) {
             // Bytes deflate cannot shrink are stored as they are, so they can be found and changed.
             QByteArray bytes = readFile(zip);
             const qsizetype at = bytes.indexOf("Q7zK#p9!xW");
             // A search without a match gives -1, and writing there must not happen. The assertion
             // leaves just this lambda, not the test around it.
             ASSERT_GT(at, 0);
             // One byte changes while the recorded checksum stays, so the mismatch appears when
             // the content is read and not when the zip is opened.
             bytes[at] = 'X';
             writeFile(zip, bytes);
             (void)e;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own device, so leftovers of one case cannot hide or cause a failure
        // in the next.
        ArchiveDevice b;
        // An existing chat, message and download are set up first, because "changes nothing" could
        // not be told from "deletes everything" on an empty device.
        b.chat("c0", "Before");
        b.message("c0", "k1", 1000, {textJson("kept")});
        writeFile(b.downloads + "/old.txt", "old");
        const QString zip = b.dir.filePath("in.zip");
        QList<CraftedEntry> entries = goodArchive();
        // These ten bytes do not repeat, so they appear unchanged in the zip. The checksum case
        // searches for the same text, so both places must be edited together.
        entries[5].content = "Q7zK#p9!xW";
        // Most cases change the entries; the last three write or damage the file themselves.
        const QByteArray what(c.what);
        // The handling is chosen by how the description begins. Rewording a case, or adding one
        // that starts the same way, can therefore change when its `craft` runs.
        const bool writesFile = what.startsWith("more than");
        const bool patchesBytes = what.startsWith("a zip") || what.startsWith("a checksum");
        // Changes to the entries have to come before the zip is written, and damage to the bytes
        // after it. The case with too many entries writes its own file, so craftArchive is skipped
        // and does not overwrite it.
        if (!patchesBytes) c.craft(entries, zip);
        if (!writesFile) craftArchive(zip, entries);
        if (patchesBytes) c.craft(entries, zip);
        // Taken after the setup and before the import, so that comparing the two snapshots shows
        // just what the import did.
        const QMap<QString, QString> before = b.snapshot();
        ArchiveImportServices services = b.importServices();
        services.freeBytes = [free = c.freeBytes](const QString&) { return free; };

        try {
            b.importZip(zip, c.chosen, services);
            // Reaching this line means that the import returned normally, which counts as a
            // failure for each of these archives.
            ADD_FAILURE() << "restored";
        } catch (const ZipRefusedException& refused) {
            EXPECT_EQ(refused.reason(), c.reason) << refused.message().toStdString();
            const AppLocalizations& en = lookupAppLocalizations(u"en");
            // Whatever the reason for the refusal, the user gets the same general message. The
            // exception has to be read inside the handler, where it is still the current one.
            EXPECT_EQ(humanError(std::current_exception(), en), en.errorArchiveRefused());
        } catch (const std::exception& other) {
            ADD_FAILURE() << "failed otherwise: " << typeid(other).name() << " " << other.what();
        }

        EXPECT_EQ(b.snapshot(), before);
        EXPECT_EQ(treeOf(b.downloads), QStringList{"old.txt"});
        // The extraction folder is work/extract, so "../escape.txt" and the longer climbing path
        // both lead into the work folder, and this check would show the file. The checks below
        // look one level higher and at the absolute path.
        EXPECT_EQ(treeOf(b.work), QStringList{});
        EXPECT_FALSE(QFileInfo::exists(b.dir.filePath("escape.txt")));
        EXPECT_FALSE(QFileInfo::exists("/tmp/escape.txt"));
    }
}

/// The process's resident high-water mark in KiB, reset to the current size by `reset`.
qint64 peakResidentKiB(bool reset = false) {
    // Relies on the Linux process files. Writing 5 brings the peak down to the current size, so
    // earlier tests in the same process do not count.
    if (reset) {
        QFile clear("/proc/self/clear_refs");
        if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    }
    QFile status("/proc/self/status");
    // The -1 stands for a value that could not be read; the test asserts a positive start, so it
    // fails there instead of comparing meaningless numbers.
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

TEST(ArchiveImporterTest, a_record_line_past_the_bound_is_refused_while_streaming) {
    ArchiveDevice b;
    b.chat("c0", "Before");
    b.message("c0", "k1", 1000, {textJson("kept")});
    const QString zip = b.dir.filePath("in.zip");
    {
        // 64 MiB of text in one record, between two good ones; deflate shrinks it well under
        // the ratio that refuses bombs, as a crafted archive would.
        QByteArray pattern;
        // The pattern consists of the letters a to z, so it needs no escaping inside the JSON
        // string.
        for (int i = 0; i < 4096; ++i) pattern += char('a' + (i * 7919 + i / 13) % 26);
        QByteArray line = R"({"kind":"history_sync_message","chat_id":"c1","message_id":"big","sender_id":"u-1","emitted_at":1500,"body":[{"kind":"text","text":")";
        line.reserve(line.size() + (qsizetype(64) << 20) + 16);
        while (line.size() < (qsizetype(64) << 20)) line += pattern;
        line += R"("}]})";
        line += '\n';
        QList<CraftedEntry> entries = goodArchive();
        // m1 stands before the oversized line and m3 after it. Since the snapshot must not change,
        // even the good record that comes first may not be kept.
        entries[2].content += line + recordOf("c1", "m3", 3000);
        craftArchive(zip, entries);
    }
    const QMap<QString, QString> before = b.snapshot();
    // Reset after the block above has ended and its large buffers are gone. Otherwise the peak
    // would already include the 64 MiB text built by the test, and the growth during the import
    // would not show.
    const qint64 start = peakResidentKiB(true);
    ASSERT_GT(start, 0);

    try {
        b.importZip(zip, {"c1"});
        ADD_FAILURE() << "restored";
    } catch (const ZipRefusedException& refused) {
        // A line that is too long is reported with the same reason as an unsafe entry name.
        EXPECT_EQ(refused.reason(), ZipRefusal::unsafeEntry);
        const AppLocalizations& en = lookupAppLocalizations(u"en");
        EXPECT_EQ(humanError(std::current_exception(), en), en.errorArchiveRefused());
    }

    // The line is never held whole: far less than its 64 MiB came into memory.
    EXPECT_LT(peakResidentKiB() - start, 32 * 1024);
    EXPECT_EQ(b.snapshot(), before);
    EXPECT_EQ(treeOf(b.downloads), QStringList{});
    EXPECT_EQ(treeOf(b.work), QStringList{});
}

TEST(ArchiveImporterTest, record_lines_end_at_every_break_and_a_line_at_the_bound_is_read) {
    ArchiveDevice b;
    // A record padded to exactly the bound, then records ended by "\r\n", "\r" and the end of the file.
    QByteArray big = recordOf("c1", "m1", 1000);
    // Drops the line break, because the bound is compared with the length of the record text
    // alone.
    big.chop(1);
    // Finds the end of the body array, so the padding goes in as one more text fragment and the
    // record stays valid JSON.
    const qsizetype tail = big.lastIndexOf("]}");
    QByteArray pad = R"(,{"kind":"text","text":")";
    // The fill is the bound less the record, less the opening of the fragment, less 2 for the
    // closing quote and brace. The total then meets the bound exactly, which the assertion below
    // confirms.
    pad += QByteArray(kArchiveRecordLineBound - big.size() - pad.size() - 2, 'p') + R"("})";
    big.insert(tail, pad);
    ASSERT_EQ(big.size(), kArchiveRecordLineBound);
    QByteArray r2 = recordOf("c1", "m2", 2000);
    r2.chop(1);
    QByteArray r3 = recordOf("c1", "m3", 3000);
    r3.chop(1);
    QByteArray r4 = recordOf("c1", "m4", 4000);
    r4.chop(1);
    const QString zip = b.dir.filePath("in.zip");
    // If a lone "\r" did not end a line, m2 and m3 would run together into text that is no valid
    // record, and fewer than four would be restored. The extra break after m3 makes an empty line,
    // and m4 ends with the file.
    craftArchive(zip, {{"manifest.json", manifestOf("u-1")}, {"messages.jsonl", big + "\r\n" + r2 + "\r" + r3 + "\n\r\n" + r4}});

    EXPECT_EQ(b.importZip(zip, {"c1"}).imported, 4);
    const QMap<QString, QString> stored = b.snapshot();
    for (const char* id : {"m1", "m2", "m3", "m4"}) EXPECT_TRUE(stored.contains(id)) << id;
}

}  // namespace
}  // namespace ostrel::test
