// The exporter against a real store: what the archive holds, how progress runs through the three
// phases, the attachment rules, the paged transcript, and a cancel that leaves nothing behind.
#include "app/core/models/message.h"
#include "app/core/db/message_row.h"
#include "app/features/chat/logic/merged_forward.h"
#include "tests/features/chat_archive/archive_test_support.h"

#include <QFileInfo>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Skips the empty piece that a final line break leaves after the split. Each other line must be
// valid JSON, as its parse result is dereferenced directly.
QList<Json> recordsOf(const QByteArray& jsonl) {
    QList<Json> out;
    for (const QByteArray& line : jsonl.split('\n'))
        if (!line.isEmpty()) out.push_back(*parseJson(line));
    return out;
}

TEST(ArchiveExporterTest, writes_the_archive_tree_and_counts_per_chat) {
    ArchiveDevice device;
    device.chat("c1", "Ada");
    device.chat("c2", "Team", "group");
    device.chat("c3", "Quiet");
    device.message("c1", "m2", 2000, {textJson("second")});
    // Inserted after m2 but sent earlier, so the expected order can't come from insertion order.
    device.message("c1", "m1", 1000, {textJson("first")});
    device.message("c2", "g1", 1500, {textJson("hello team")}, "u-9");
    device.message("c1", "r1", 1200, {textJson("recalled")});
    // The message row stays in the store; the tombstone alone keeps r1 out. Four rows thus give
    // three records.
    runTask(device.tombstones->insert("r1", "c1"));

    // The chat without messages stands in the middle, so skipping it must not disturb the chats
    // after it.
    const ArchiveExportOutcome outcome =
        device.exportChats({device.source("c1", "Ada"), device.source("c3", "Quiet"), device.source("c2", "Team", "group")});

    const QMap<QString, QByteArray> entries = archiveEntries(outcome.zipPath);
    EXPECT_TRUE(entries.contains("manifest.json"));
    EXPECT_TRUE(entries.contains("conversations.json"));
    EXPECT_FALSE(entries.contains("media/")) << "no attachment was packed";
    // The record file goes chat by chat in export order, oldest first; the recalled one is left out.
    QStringList ids;
    for (const Json& record : recordsOf(entries.value("messages.jsonl"))) ids << jsonString(record, "message_id");
    EXPECT_EQ(ids, (QStringList{"m1", "m2", "g1"}));

    const QList<ArchiveConversationEntry> conversations = decodeArchiveConversations(entries.value("conversations.json"));
    ASSERT_EQ(conversations.size(), 2) << "a chat without archivable rows has no entry";
    EXPECT_EQ(conversations[0].chatId, "c1");
    EXPECT_EQ(conversations[0].messageCount, 2);
    EXPECT_EQ(conversations[0].firstEmittedAt, 1000);
    EXPECT_EQ(conversations[0].lastEmittedAt, 2000);
    EXPECT_EQ(conversations[1].type, "group");

    const ArchiveManifest& manifest = outcome.manifest;
    // The scope is judged by the sources requested, three of three chats, not by the two that end
    // up with an entry.
    EXPECT_EQ(manifest.scope, ArchiveScope::all) << "the empty source still counts";
    EXPECT_EQ(manifest.conversationCount, 2);
    EXPECT_EQ(manifest.messageCount, 3);
    // The manifest's range spans all chats: c1 runs from 1000 to 2000, and c2's single message at
    // 1500 falls inside it.
    EXPECT_EQ(manifest.firstEmittedAt, 1000);
    EXPECT_EQ(manifest.lastEmittedAt, 2000);
    EXPECT_EQ(ArchiveManifest::fromJson(*parseJson(entries.value("manifest.json"))), manifest);

    int transcripts = 0;
    for (const QString& name : entries.keys()) transcripts += name.startsWith("chats/") && name.endsWith(".md");
    EXPECT_EQ(transcripts, 2);
    EXPECT_FALSE(QFileInfo::exists(device.work + "/staging"));
}

TEST(ArchiveExporterTest, packs_attachments_in_batches_of_six_and_marks_only_those_packed) {
    ArchiveDevice device;
    device.chat("c1", "Ada");
    // Seven attachments: the first fragment of "two" cannot be fetched, its second can.
    device.message("c1", "two", 1000, {mediaJson("image", "/gone", "a.png"), mediaJson("image", "/b", "b.png")});
    // Four messages carry the same file name, so the packed copies need distinct names; the fourth
    // becomes "doc (4).pdf".
    for (int i = 0; i < 4; ++i) device.message("c1", "f" + QString::number(i), 2000 + i, {mediaJson("file", "/f", "doc.pdf")});
    device.message("c1", "voice", 3000, {textJson("listen"), mediaJson("audio", "/v", "note.m4a")});
    device.file("/b", "BBB");
    device.file("/f", "PDF");
    device.file("/v", "OGG");
    QList<ArchiveExportProgress> progress;

    const ArchiveExportOutcome outcome = device.exportChats({device.source("c1", "Ada")}, &progress);

    QList<std::pair<qint64, qint64>> media;
    for (const ArchiveExportProgress& p : progress)
        if (p.phase == ArchiveExportPhase::media) media.push_back({p.done, p.total});
    // Progress counts attachments tried, not packed: 2 + 4 + 1 make seven, handled as a batch of
    // six and a batch of one. It reaches 7 although the manifest has only six included and one
    // expired.
    EXPECT_EQ(media, (QList<std::pair<qint64, qint64>>{{0, 7}, {6, 7}, {7, 7}}));
    EXPECT_EQ(outcome.manifest.mediaIncluded, 6);
    EXPECT_EQ(outcome.manifest.mediaExpired, 1);

    const QMap<QString, QByteArray> entries = archiveEntries(outcome.zipPath);
    EXPECT_EQ(entries.value("media/c1/b.png"), "BBB");
    EXPECT_EQ(entries.value("media/c1/doc (4).pdf"), "PDF");
    EXPECT_EQ(entries.value("media/c1/note.m4a"), "OGG");
    for (const Json& record : recordsOf(entries.value("messages.jsonl"))) {
        const Json& metadata = record["metadata"];
        // The key is the fragment's position in its message. Fragment 0 could not be fetched, so
        // only "1" is listed; in the voice message position 0 is the text.
        if (jsonString(record, "message_id") == "two") EXPECT_EQ(metadata.dump(), R"({"archived_media":{"1":"b.png"}})");
        if (jsonString(record, "message_id") == "voice") EXPECT_EQ(metadata.dump(), R"({"archived_media":{"1":"note.m4a"}})");
    }
    // The transcript names images, files and videos, never voice notes.
    QByteArray transcript;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().startsWith("chats/") && it.key().endsWith(".md")) transcript = it.value();
    EXPECT_TRUE(transcript.contains("doc (4).pdf"));
    EXPECT_FALSE(transcript.contains("note.m4a"));
}

// The file at /a can be fetched, so it is the names that rule these out: one chat id and one
// attachment name hold parent-folder steps. Both attachments count as expired, nothing is packed
// for them, and the export still completes.
TEST(ArchiveExporterTest, media_of_a_chat_id_that_cannot_be_a_folder_counts_as_expired) {
    ArchiveDevice device;
    device.chat("../x", "Odd");
    device.message("../x", "m1", 1000, {mediaJson("image", "/a", "a.png")});
    device.chat("c1", "Fine");
    device.message("c1", "m2", 1000, {mediaJson("image", "/a", "../../a.png")});
    device.file("/a", "A");

    const ArchiveExportOutcome outcome = device.exportChats({device.source("../x", "Odd"), device.source("c1", "Fine")});

    EXPECT_EQ(outcome.manifest.mediaIncluded, 0);
    EXPECT_EQ(outcome.manifest.mediaExpired, 2);
    for (const QString& name : archiveEntries(outcome.zipPath).keys()) EXPECT_FALSE(name.startsWith("media")) << name.toStdString();
    EXPECT_FALSE(QFileInfo::exists(device.work + "/a.png"));
}

TEST(ArchiveExporterTest, staging_is_private_while_the_export_runs) {
    ArchiveDevice device;
    device.chat("c1", "Ada");
    device.message("c1", "m1", 1000, {textJson("x")});
    std::optional<QFileDevice::Permissions> seen;
    device.exportChats({device.source("c1", "Ada")}, nullptr, [&](const ArchiveExportProgress&) {
        // Sampled at the first progress report, because the staging folder is gone once the export
        // returns.
        if (!seen) seen = QFileInfo(device.work + "/staging").permissions();
    });
    ASSERT_TRUE(seen);
    // The mask keeps just the rights being tested, so an empty result means none of them is
    // granted.
    EXPECT_EQ(*seen & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther), QFileDevice::Permissions());
}

TEST(ArchiveExporterTest, cancel_in_the_media_phase_leaves_no_zip_and_no_staging) {
    ArchiveDevice device;
    device.chat("c1", "Ada");
    // Eight attachments are more than one batch of six, so two are still waiting when the cancel
    // arrives.
    for (int i = 0; i < 8; ++i) device.message("c1", "m" + QString::number(i), 1000 + i, {mediaJson("image", "/a", "a.png")});
    device.file("/a", "A");
    ZipCancelToken cancel;
    ArchiveExportRequest request;
    // The request gets a copy of the token, so the test relies on copies sharing one cancelled
    // state: the callback cancels through the local one.
    request.cancel = cancel;
    request.sources = {device.source("c1", "Ada")};
    request.exportTime = QDateTime::currentDateTime();
    QList<ArchiveExportProgress> progress;
    request.onProgress = [&](const ArchiveExportProgress& p) {
        progress.push_back(p);
        // Cancels from inside the report that closes the first batch. The report is stored
        // beforehand, so it is the last one in the list.
        if (p.phase == ArchiveExportPhase::media && p.done == 6) cancel.cancel();
    };
    request.stagingFolder = device.work + "/staging";
    request.ownerUserId = "u-1";
    request.outputPath = device.work + "/out.zip";
    ArchiveExporter exporter = device.exporter();

    EXPECT_THROW(runTask(exporter.exportArchive(request), std::chrono::seconds(60)), ArchiveExportCancelled);

    EXPECT_EQ(progress.last().phase, ArchiveExportPhase::media) << "stopped before the next batch";
    // The whole work folder must be empty, which also rules out a partly written zip.
    EXPECT_EQ(treeOf(device.work), QStringList{});
}

// Compares three texts for the same 3000 messages: the file in the archive, written page by page;
// the transcript built from the full list; and the Markdown of the chat's merged forward. They
// must match exactly, so a heading repeated or a separator lost at a page break would show.
TEST(ArchiveExporterTest, a_paged_transcript_equals_the_whole_list_one) {
    ArchiveDevice device;
    device.chat("c1", "Ada");
    device.textMessages("c1", 3000);
    const ArchiveChatSource source = device.source("c1", "Ada");

    const ArchiveExportOutcome outcome = device.exportChats({source});

    QList<Message> all;
    std::optional<ArchiveRowCursor> cursor;
    int pages = 0;
    do {
        const QList<MessageRow> rows = runTask(loadArchiveRows(device.db, "c1", cursor));
        for (const MessageRow& row : rows) all.push_back(fromRow(row));
        // A full page may or may not be the last, so it leads to one more load; a shorter one ends
        // the loop. An empty page is never full, so last() is not called on it.
        cursor = rows.size() == kArchiveRowPageSize ? std::optional(ArchiveRowCursor{rows.last().emittedAt, rows.last().id})
                                                    : std::nullopt;
        ++pages;
    } while (cursor);
    ASSERT_EQ(all.size(), 3000);
    // Makes sure the chat really spans several pages; if it fitted into one, the comparison would
    // prove nothing about paging.
    EXPECT_GE(pages, 6);
    const ArchiveMarkdownDoc whole = source.buildTranscript(all, {}, QDateTime::fromMSecsSinceEpoch(1800000000000));
    const ExportSenderName names = [](const Message& m) {
        return resolveExportSenderName(false, m, QStringLiteral("u-1"), QStringLiteral("Me"), QStringLiteral("Ada"));
    };
    EXPECT_EQ(whole.content, buildMergeForwardMarkdown({}, "Ada", source.displayTitle,
                                                       QDateTime::fromMSecsSinceEpoch(1800000000000), activeAppLocalizations(),
                                                       all, names, nullptr));
    const QMap<QString, QByteArray> entries = archiveEntries(outcome.zipPath);
    EXPECT_EQ(entries.value("chats/" + whole.fileName), whole.content.toUtf8());
    EXPECT_EQ(outcome.manifest.messageCount, 3000);
    EXPECT_EQ(recordsOf(entries.value("messages.jsonl")).size(), 3000);
}

}  // namespace
}  // namespace ostrel::test
