// The archive's records and names: lenient readers, the file names the archive and its attachments
// get, and the checks that decide which names may become files.
#include "app/core/network/ws/fragment/fragment.h"
#include "app/features/chat_archive/data/archive_format.h"
#include "app/features/chat_archive/logic/archive_plan.h"
#include "app/framework/json/json.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The result is dereferenced without a check, so the text passed in must be well-formed JSON. The
// bad cases below are therefore valid JSON of the wrong shape.
Json parsed(const char* text) { return *parseJson(QByteArray(text)); }

TEST(ArchiveManifestTest, reads_leniently_and_refuses_what_is_not_an_archive) {
    struct Case {
        const char* json;
        std::optional<qint64> version;  // none: not an archive
        // These defaults are what a missing or unusable key is expected to read as, so a row
        // spells out just the values that differ.
        ArchiveScope scope = ArchiveScope::selection;
        qint64 messages = 0;
        qint64 included = 0;
    };
    // Numbers may arrive as strings, and fractions are cut: version 1.9 reads as 1 and a count of
    // 12.9 as 12. A scope of 7, a media value that is not an object or a count of "x" falls back
    // to its default. A missing or empty owner, a version that is no number, or a top-level array
    // makes the whole manifest unreadable.
    const Case cases[] = {
        {R"({"format_version":"1","owner_user_id":"u1"})", 1},
        {R"({"format_version":2,"owner_user_id":"u1","scope":"all"})", 2, ArchiveScope::all},
        {R"({"format_version":1.9,"owner_user_id":"u1","scope":"chats","message_count":"12"})", 1, ArchiveScope::selection, 12},
        {R"({"format_version":1,"owner_user_id":"u1","scope":7,"message_count":12.9,"media":{"included":3}})", 1,
         ArchiveScope::selection, 12, 3},
        {R"({"format_version":1,"owner_user_id":"u1","media":"lots","message_count":"x"})", 1},
        {R"({"format_version":1})", std::nullopt},
        {R"({"format_version":1,"owner_user_id":""})", std::nullopt},
        {R"({"format_version":"one","owner_user_id":"u1"})", std::nullopt},
        {R"([1])", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::optional<ArchiveManifest> manifest = ArchiveManifest::fromJson(parsed(c.json));
        // Asserting here ends the test on a mismatch, so the dereferences of both optionals below
        // are reached just when both hold a value.
        ASSERT_EQ(manifest.has_value(), c.version.has_value());
        if (!manifest) continue;
        EXPECT_EQ(manifest->formatVersion, *c.version);
        EXPECT_EQ(manifest->scope, c.scope);
        EXPECT_EQ(manifest->messageCount, c.messages);
        EXPECT_EQ(manifest->mediaIncluded, c.included);
        // No row gives an expired count, so it has to read as 0 even where the media object is
        // present.
        EXPECT_EQ(manifest->mediaExpired, 0);
    }
}

// The format version is not set here, yet the expected text starts with 1, so a fresh manifest
// must carry that version by default.
TEST(ArchiveManifestTest, writes_its_keys_in_the_archive_order_and_reads_them_back) {
    ArchiveManifest manifest;
    manifest.appVersion = "1.2.3+45";
    manifest.ownerUserId = "usr_1";
    manifest.exportedAt = 1700000000000;
    manifest.scope = ArchiveScope::single;
    manifest.conversationCount = 1;
    manifest.messageCount = 9;
    manifest.firstEmittedAt = 5;
    manifest.lastEmittedAt = 6;
    manifest.mediaIncluded = 2;
    manifest.mediaExpired = 1;
    // The whole text is compared, so moving a key fails the test just as a wrong value does.
    EXPECT_EQ(dumpJsonString(manifest.toJson()),
              R"({"format_version":1,"app_version":"1.2.3+45","owner_user_id":"usr_1","exported_at":1700000000000,)"
              R"("scope":"single","conversation_count":1,"message_count":9,"first_emitted_at":5,"last_emitted_at":6,)"
              R"("media":{"included":2,"expired":1}})");
    EXPECT_EQ(ArchiveManifest::fromJson(manifest.toJson()), manifest);
}

TEST(ArchiveConversationsTest, keeps_readable_entries_in_order) {
    // A lone object is valid JSON but not a list, and it gives an empty result, as unparsable text
    // does.
    EXPECT_TRUE(decodeArchiveConversations(R"({"chat_id":"c1"})").isEmpty());
    EXPECT_TRUE(decodeArchiveConversations("not json").isEmpty());
    // Four elements go in and two come out: the entry with an empty chat id and the bare 7 are
    // dropped without affecting their neighbours.
    const QList<ArchiveConversationEntry> entries = decodeArchiveConversations(
        R"([{"chat_id":"c2","message_count":"12"},{"chat_id":""},7,{"chat_id":"c1","type":"group","title":5,)"
        R"("message_count":12.9,"first_emitted_at":3}])");
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].chatId, "c2");
    // The first entry has no type, which reads as "direct". The title 5 of the other entry is not
    // a string and reads as empty.
    EXPECT_EQ(entries[0].type, "direct");
    EXPECT_EQ(entries[0].messageCount, 12);
    EXPECT_EQ(entries[1].chatId, "c1");
    EXPECT_EQ(entries[1].type, "group");
    EXPECT_EQ(entries[1].title, "");
    EXPECT_EQ(entries[1].messageCount, 12);
    EXPECT_EQ(entries[1].firstEmittedAt, 3);
    EXPECT_EQ(decodeArchiveConversations(encodeArchiveConversations(entries)), entries);
}

TEST(ArchiveRecordLineTest, skips_blank_and_damaged_lines) {
    EXPECT_FALSE(decodeArchiveRecordLine(""));
    EXPECT_FALSE(decodeArchiveRecordLine("   "));
    EXPECT_FALSE(decodeArchiveRecordLine("plain text"));
    EXPECT_FALSE(decodeArchiveRecordLine("[1,2]"));
    // This line is a valid object, but it lacks the kind and the message fields, so it is not
    // taken for a record.
    EXPECT_FALSE(decodeArchiveRecordLine(R"({"chat_id":"c1"})"));
    // Spaces around the object are tolerated, unlike a line made of spaces alone.
    const std::optional<HistorySyncMessage> record = decodeArchiveRecordLine(
        R"(  {"kind":"history_sync_message","chat_id":"c1","message_id":"m1","sender_id":"u1","emitted_at":5,"body":[]}  )");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->messageId, "m1");
}

TEST(ArchiveNamesTest, account_tails_and_scopes) {
    // The tail is the last four characters in lower case. A shorter id is used whole, and one
    // without letters or digits becomes "unknown", so the file name part is not left empty.
    EXPECT_EQ(accountTail("usr_01HABCDEFG"), "defg");
    EXPECT_EQ(accountTail("AB"), "ab");
    EXPECT_EQ(accountTail("-_-!"), "unknown");
    EXPECT_EQ(accountTail(""), "unknown");
    // One chat out of one counts as single rather than all, although both counts agree. Zero out
    // of zero is a selection, not all.
    EXPECT_EQ(archiveScopeOf(1, 1), ArchiveScope::single);
    EXPECT_EQ(archiveScopeOf(3, 3), ArchiveScope::all);
    EXPECT_EQ(archiveScopeOf(2, 3), ArchiveScope::selection);
    EXPECT_EQ(archiveScopeOf(0, 0), ArchiveScope::selection);
    EXPECT_EQ(archiveScopeFromWire("chats"), ArchiveScope::selection);
}

TEST(ArchiveNamesTest, mime_extensions) {
    // The subtype is trimmed, put in lower case and cut at ";" or "+", so "image/svg+xml" gives
    // ".svg". For "image/+xml" the cut leaves nothing, hence no extension. The long dotted subtype
    // and the one with an underscore are refused as well.
    const std::pair<const char*, const char*> cases[] = {
        {"image/jpeg", ".jpeg"},
        {" Image/PNG ", ".png"},
        {"image/svg+xml", ".svg"},
        {"audio/mp4; codecs=x", ".mp4"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ""},
        {"image/", ""},
        {"jpeg", ""},
        {"image/+xml", ""},
        {"text/a_b", ""},
    };
    for (const auto& [mime, extension] : cases) EXPECT_EQ(archiveMimeExtension(mime), extension) << mime;
}

TEST(ArchiveNamesTest, attachment_names_before_and_after_dedupe) {
    MediaFragment report;
    report.kind = "file";
    report.name = "  report.pdf  ";
    EXPECT_EQ(archiveMediaFileName(report, "m-1"), "report.pdf");

    Message message;
    // The last six characters of this id, 123456, end up in the names of attachments that have
    // none of their own.
    message.id = "m-000123456";
    MediaFragment image;
    image.kind = "image";
    image.url = "/media/a";
    image.mime = "image/png";
    // The text fragment takes position 0, so the images sit at 1 and 2. The planned index counts
    // all fragments of the message, not just its media.
    message.fragments = {Fragment(TextFragment{"hi"}), Fragment(image), Fragment(image)};
    const QList<ArchiveMediaRef> plan = planConversationMedia({message});
    ASSERT_EQ(plan.size(), 2);
    EXPECT_EQ(plan[0].fileName, "image-123456.png");
    EXPECT_EQ(plan[0].index, 1);
    // Both images would get the same name, so the second has its number placed before the
    // extension, which keeps the file type readable.
    EXPECT_EQ(plan[1].fileName, "image-123456 (2).png");
    EXPECT_EQ(plan[1].index, 2);
}

TEST(ArchiveNamesTest, archive_file_names) {
    // Local noon is far from midnight, which keeps the expected day stable.
    const qint64 day = QDateTime(QDate(2024, 3, 5), QTime(12, 0)).toMSecsSinceEpoch();
    const qint64 later = QDateTime(QDate(2024, 11, 20), QTime(12, 0)).toMSecsSinceEpoch();
    EXPECT_EQ(archiveFileName(3, day, later, "usr_XY12", ArchiveScope::selection, std::nullopt),
              "ostrel-archive-3chats-xy12-20240305-20241120.zip");
    // A time of 0 means there is no date and is written as eight zeros, so the name keeps its
    // layout.
    EXPECT_EQ(archiveFileName(5, 0, later, "usr_XY12", ArchiveScope::all, std::nullopt),
              "ostrel-archive-all-xy12-00000000-20241120.zip");
    // A single chat with a title is named after it, and the slash turns into an underscore so that
    // it cannot split the path. The blank title below falls back to the general form.
    EXPECT_EQ(archiveFileName(1, day, day, "u", ArchiveScope::single, QString("Chat history with A/B")),
              "Chat history with A_B_20240305-20240305.zip");
    EXPECT_EQ(archiveFileName(1, day, 0, "u", ArchiveScope::single, QString("  ")),
              "ostrel-archive-1chats-u-20240305-00000000.zip");
}

TEST(ArchiveNamesTest, only_plain_names_and_one_segment_chat_ids_may_become_paths) {
    for (const char* id : {"c_12345678", "grp-AB_9"}) EXPECT_TRUE(isSafeArchiveChatId(id)) << id;
    // A chat id becomes one folder name, so even a harmless dot as in "a.b" is refused.
    for (const char* id : {"", "../x", "a/b", "a.b", "..", "c 1"}) EXPECT_FALSE(isSafeArchiveChatId(id)) << id;
    // File names are looser than chat ids: spaces, brackets and accents pass, and "..x" does too,
    // because just the exact names "." and ".." are special.
    for (const char* name : {"photo.jpg", "a (2).png", "..x", "résumé.pdf"}) EXPECT_TRUE(isPlainArchiveFileName(name)) << name;
    // Backslash and colon are refused along with the slash, since they separate path parts on
    // Windows, and so is a line break.
    for (const char* name : {"", ".", "..", "../../.ssh/id_rsa", "/etc/passwd", "a\\b", "c:x", "a\nb"})
        EXPECT_FALSE(isPlainArchiveFileName(name)) << name;
}

}  // namespace
}  // namespace ostrel::test
