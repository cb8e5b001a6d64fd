/*
 * Checks what is derived per chat from the read cursor, the stored messages and the recall
 * notices: the read watermark, unread counts, mentions, and the newest time and preview. Messages
 * go in through the fixture's store, while the recalled flag and the notices are written with
 * plain SQL, so that each test controls exactly one condition. The tests fill the tables first,
 * then move the watermark where needed, then ask; queries over several chats leave out a chat that
 * has nothing to report.
 */
#include "app/core/db/read_cursor_repository.h"
#include "tests/core/db/messages/message_test_support.h"

namespace ostrel {
namespace {

using namespace test;

class ReadCursorRepositoryTest : public MessageDbTest {
protected:
    ChatCursorRepository cursors{db};

    // Takes the message by value and returns it, so that calls can be nested inside the list given
    // to store.
    Message mentioning(Message m, QList<MentionFragment> mentions) {
        m.mentions = std::move(mentions);
        return m;
    }
    // Sets the flag alone: the row stays in the table and no recall notice is written, which keeps
    // the counting tests apart from the notice handling.
    void revoke(const QString& id) {
        sql([id](Conn& c) { c.exec(QStringLiteral("UPDATE messages SET revoked = 1 WHERE id = ?"), {id}); });
    }
};

TEST_F(ReadCursorRepositoryTest, the_watermark_only_rises) {
    // A chat without a cursor row reads as 0, so all its messages with a positive time lie after
    // the watermark.
    EXPECT_EQ(runTask(cursors.readWatermark("cnv_a")), 0);
    runTask(cursors.markRead("cnv_a", 500));
    // A lower mark is ignored: 300 after 500 leaves 500. Read reports that arrive out of order
    // therefore cannot turn read messages into unread ones.
    runTask(cursors.markRead("cnv_a", 300));
    EXPECT_EQ(runTask(cursors.readWatermark("cnv_a")), 500);
    runTask(cursors.markRead("cnv_a", 800));
    EXPECT_EQ(runTask(cursors.readWatermark("cnv_a")), 800);
    // The same row holds a second time, last_emitted_at, which marking as read must not touch.
    // Dereferencing the result is possible because markRead has created the row.
    EXPECT_EQ(sql([](Conn& c) {
                  return *c.selectOne(
                      QStringLiteral("SELECT last_emitted_at FROM chat_cursors WHERE chat_id = 'cnv_a'"), {},
                      [](const SqlRow& r) { return r.integer(0); });
              }),
              0);
}

TEST_F(ReadCursorRepositoryTest, unread_and_mentions_count_only_others_unrecalled_messages_after_the_watermark) {
    const QString me = QStringLiteral("usr_me");
    const MentionFragment mentionMe{me, std::nullopt};
    // The id "all" in a mention stands for everyone in the chat.
    const MentionFragment mentionAll{QStringLiteral("all"), std::nullopt};
    store({
        // cnv_a: watermark 100; three unread, none mentioning me.
        textMessage("a1", "cnv_a", "usr_b", 90),
        mentioning(textMessage("a2", "cnv_a", "usr_b", 100), {mentionMe}),  // at the watermark: read
        textMessage("a3", "cnv_a", "usr_b", 110),
        textMessage("a4", "cnv_a", "usr_c", 120),
        textMessage("a5", "cnv_a", me, 130),
        textMessage("a6", "cnv_a", "usr_b", 140),
        textMessage("a7", "cnv_a", "usr_b", 150),
        // cnv_b: one unread mention of everyone.
        mentioning(textMessage("b1", "cnv_b", "usr_b", 10), {mentionAll}),
        // cnv_c: my own mention of everyone, a recalled mention of me, and ids that only look alike.
        mentioning(textMessage("c1", "cnv_c", me, 10), {mentionAll}),
        mentioning(textMessage("c2", "cnv_c", "usr_b", 20), {mentionMe}),
        mentioning(textMessage("c3", "cnv_c", "usr_b", 30), {MentionFragment{QStringLiteral("usr_me2"), {}}}),
        mentioning(textMessage("c4", "cnv_c", "usr_b", 40), {MentionFragment{QStringLiteral("usrXme"), {}}}),
        // cnv_d: a direct mention of me.
        mentioning(textMessage("d1", "cnv_d", "usr_b", 10), {MentionFragment{QStringLiteral("usr_z"), {}}, mentionMe}),
    });
    // Only cnv_a gets a watermark; the other chats are counted from 0.
    runTask(cursors.markRead("cnv_a", 100));
    revoke("a7");
    revoke("c2");

    const QStringList chats{"cnv_a", "cnv_b", "cnv_c", "cnv_d", "cnv_empty"};
    // In cnv_a the messages later than 100 are a3 to a7; a5 is my own and a7 is recalled, which
    // leaves a3, a4 and a6. In cnv_c only c3 and c4 remain, unread although they do not mention
    // me. cnv_empty is missing from the map, while the query for a single chat answers 0 for it.
    EXPECT_EQ(runTask(cursors.unreadCounts(chats, me)),
              (QHash<QString, qint64>{{"cnv_a", 3}, {"cnv_b", 1}, {"cnv_c", 2}, {"cnv_d", 1}}));
    EXPECT_EQ(runTask(cursors.unreadCountFor("cnv_a", me)), 3);
    EXPECT_EQ(runTask(cursors.unreadCountFor("cnv_empty", me)), 0);
    // cnv_c must not appear: usr_me2 merely begins with my id, and usrXme would match usr_me in an
    // SQL LIKE pattern, where an unescaped underscore stands for one character of choice. Ids have
    // to be compared whole and literally.
    EXPECT_EQ(runTask(cursors.mentionedChatIds(chats, me)), (QSet<QString>{"cnv_b", "cnv_d"}));
    // "all" reaches every member but its sender.
    EXPECT_EQ(runTask(cursors.mentionedChatIds({"cnv_b", "cnv_c"}, "usr_b")), (QSet<QString>{"cnv_c"}));

    // Without a user id nothing counts as a mention, not even the one of everyone in cnv_b.
    EXPECT_TRUE(runTask(cursors.mentionedChatIds(chats, "")).isEmpty());
    EXPECT_TRUE(runTask(cursors.unreadCounts({}, me)).isEmpty());
    EXPECT_EQ(runTask(cursors.unreadCounts({"cnv_a"}, me)), (QHash<QString, qint64>{{"cnv_a", 3}}));
}

TEST_F(ReadCursorRepositoryTest, newest_times_and_previews_per_chat) {
    // The only message of cnv_c is a link, which yields no preview text, so the chat has a newest
    // message but nothing to show for it.
    Message linkOnly = textMessage("c1", "cnv_c", "usr_b", 10);
    linkOnly.fragments = {LinkPreviewFragment{"https://example.com"}};
    // a-z and a-zz share the time 20. The longer id sorts after its own prefix, so a-zz is the
    // newer of the two and "tie high" is the preview expected for cnv_a.
    store({textMessage("a1", "cnv_a", "usr_b", 10, "first"), textMessage("a-z", "cnv_a", "usr_b", 20, "tie low"),
           textMessage("a-zz", "cnv_a", "usr_b", 20, "tie high"), textMessage("b1", "cnv_b", "usr_b", 5, "only"),
           linkOnly});
    const QStringList chats{"cnv_a", "cnv_b", "cnv_c", "cnv_none"};

    // No message gives no value rather than 0, so an empty chat cannot be confused with a message
    // at time 0.
    EXPECT_EQ(runTask(cursors.latestEmittedAt("cnv_a")), 20);
    EXPECT_EQ(runTask(cursors.latestEmittedAt("cnv_none")), std::nullopt);
    // The newest message by time, then id; a chat whose newest message has no preview is left out.
    EXPECT_EQ(runTask(cursors.latestPreviews(chats)),
              (QHash<QString, QString>{{"cnv_a", "tie high"}, {"cnv_b", "only"}}));
    EXPECT_TRUE(runTask(cursors.latestPreviews({})).isEmpty());
}

TEST_F(ReadCursorRepositoryTest, the_users_recall_notice_is_the_newest_item_in_its_messages_place) {
    store({textMessage("a1", "cnv_a", "usr_b", 10, "before"), textMessage("b1", "cnv_b", "usr_b", 10, "before"),
           textMessage("b3", "cnv_b", "usr_b", 30, "after")});
    // The notices of two recalled messages (stored rows gone), one of them newer than the rest of
    // its chat and one older than a later message; cnv_c holds nothing but a notice.
    sql([](Conn& c) {
        // The number is the time of the recalled message itself; recalled_at is 99 for all three,
        // later than every message here, so ordering by it would put the notice first in cnv_b
        // too.
        const std::tuple<const char*, const char*, int> notices[] = {{"a2", "cnv_a", 20}, {"b2", "cnv_b", 20}, {"c1", "cnv_c", 5}};
        for (const auto& [id, chat, at] : notices)
            c.exec(QStringLiteral("INSERT INTO recall_notices (message_id, chat_id, emitted_at, recalled_at) VALUES (?, ?, ?, 99)"),
                   {QString::fromLatin1(id), QString::fromLatin1(chat), at});
    });
    using Entry = ChatCursorRepository::LatestEntry;
    // In cnv_a the notice at 20 beats the message at 10; in cnv_b the message at 30 beats the
    // notice at 20; cnv_c has its notice alone and still gets an entry. The entry carries the time
    // of the recalled message, so a recall does not move the chat up the list.
    EXPECT_EQ(runTask(cursors.latestEntries({"cnv_a", "cnv_b", "cnv_c", "cnv_none"})),
              (QHash<QString, Entry>{{"cnv_a", Entry{20, "You recalled a message"}},
                                     {"cnv_b", Entry{30, "after"}},
                                     {"cnv_c", Entry{5, "You recalled a message"}}}));
}

}  // namespace
}  // namespace ostrel
