// What the export page offers and how it is read: the listing's titles and order, the paged rows
// of one chat, and the chat row a restore creates only when missing.
#include "app/core/providers/app_database_provider.h"
#include "app/framework/state/provider_container.h"
#include "tests/features/chat_archive/archive_test_support.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

TEST(ArchivableConversationsTest, titles_avatars_and_kinds_of_offered_chats) {
    struct Case {
        const char* what;
        QString title;
        QString avatar;
        QString peer;
        QString chatId;
        QString wantTitle;
        QString wantAvatar;
        bool agent;
    };
    // The title is the first of these that isn't blank: stored title, the user's remark for the
    // peer, the peer's trimmed nickname, the last six characters of the chat id. So c_12345678
    // becomes 345678, while c_999, with five characters, is used whole. Peer text that is broken
    // or not an object counts as no peer.
    const Case cases[] = {
        {"stored title wins", "Ada L", "a.png", R"({"nickname":"Peer"})", "c1", "Ada L", "a.png", false},
        {"peer nickname trimmed", "", "", R"({"nickname":"  Ada  ","avatar_url":" p.png ","type":"agent"})", "c1", "Ada",
         "p.png", true},
        {"no peer: end of the id", "", "", "", "c_12345678", "345678", "", false},
        {"broken peer JSON", "", "", "{nick", "abc", "abc", "", false},
        {"peer is not an object", "", "", "[1]", "c_999", "c_999", "", false},
        {"blank nickname", "", "", R"({"nickname":"   "})", "x1234567", "234567", "", false},
        {"the user's remark for the peer", "", "", R"({"id":"usr_x","nickname":"bob_account"})", "c1", "Bobby", "", false},
        {"a stored title over the remark", "Chat", "", R"({"id":"usr_x","nickname":"bob_account"})", "c1", "Chat", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets the same remark map, but it matters only where the peer's id is usr_x.
        const ArchivableChat chat = archivableChatFrom(c.avatar, c.chatId, c.peer, c.title, "direct", 3, {{"usr_x", "Bobby"}});
        EXPECT_EQ(chat.title, c.wantTitle);
        EXPECT_EQ(chat.avatarUrl, c.wantAvatar);
        EXPECT_EQ(chat.isAgent, c.agent);
    }
}

TEST(ArchivableConversationsTest, lists_chats_with_messages_most_first) {
    ArchiveDevice device;
    device.chat("few", "Few");
    device.chat("many", "", "group");
    device.chat("empty", "Empty");
    device.message("few", "f1", 1, {textJson("a")});
    for (int i = 0; i < 3; ++i) device.message("many", "m" + QString::number(i), i, {textJson("b")});
    // These rows have no chat to belong to, and the chat "empty" has no messages. Both must be
    // missing from the listing, which leaves two chats.
    device.message("orphan", "o1", 1, {textJson("no chat row")});
    std::vector<Override> overrides;
    // Puts the test database behind the provider, so the listing is read through the same provider
    // chain the app uses.
    overrides.push_back(appDatabaseProvider.overrideWithValue(DatabaseHandle(device.db)));
    ProviderContainer container(std::move(overrides));

    const QList<ArchivableChat> chats = runTask(container.future(archivableConversationsProvider));

    ASSERT_EQ(chats.size(), 2);
    EXPECT_EQ(chats[0].chatId, "many");
    EXPECT_EQ(chats[0].messageCount, 3);
    EXPECT_TRUE(chats[0].isGroup());
    // No title was stored and there is no peer, so the end of the id is used; at four characters
    // that is the whole id.
    EXPECT_EQ(chats[0].title, "many");
    EXPECT_EQ(chats[1].chatId, "few");
}

// Reads in pages of two. The first page is z and a, the second b and c, and the third is empty and
// ends the loop. The page break falls between a and b, which share the send time 2000: a cursor
// holding the time alone would skip b or return a again.
TEST(ArchivableConversationsTest, pages_follow_send_time_then_id) {
    ArchiveDevice device;
    device.chat("c1");
    device.message("c1", "b", 2000, {textJson("x")});
    device.message("c1", "a", 2000, {textJson("x")});
    device.message("c1", "z", 1000, {textJson("x")});
    device.message("c1", "c", 3000, {textJson("x")});
    device.message("c2", "other", 1500, {textJson("x")});

    QStringList ids;
    std::optional<ArchiveRowCursor> cursor;
    for (;;) {
        const QList<MessageRow> rows = runTask(loadArchiveRows(device.db, "c1", cursor, 2));
        for (const MessageRow& row : rows) ids << row.id;
        if (rows.size() < 2) break;
        // The cursor is the last row already seen, and the next page starts strictly after it.
        cursor = ArchiveRowCursor{rows.last().emittedAt, rows.last().id};
    }
    EXPECT_EQ(ids, (QStringList{"z", "a", "b", "c"}));
}

// A restore must not overwrite what the device already has: c1 keeps the title "Mine" although the
// archive offers another, and only c2 is inserted, with the type and time passed in.
TEST(ArchivableConversationsTest, ensure_chat_row_creates_only_a_missing_row) {
    ArchiveDevice device;
    device.chat("c1", "Mine");
    runTask(ensureChatRow(device.db, "x.png", "c1", "From archive", "group", 1767225600000));
    runTask(ensureChatRow(device.db, "y.png", "c2", "New", "group", 1767225600000));
    const QMap<QString, QString> rows = device.snapshot();
    EXPECT_EQ(rows.value("chat:c1"), "Mine");
    EXPECT_EQ(rows.value("chat:c2"), "New");
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM chats WHERE chat_id = 'c2' AND type = 'group' AND cached_at = 1767225600000"), 1)
        << "cached at the time it was given";
}

// In a direct chat the other side is named by the chat title, so "Ada" wins over the sender's own
// display name "Bob". In a group the title names no person, so the display name is used. The names
// are matched with their bold marks, so a plain mention of the title elsewhere in the text doesn't
// count.
TEST(ArchivableConversationsTest, transcripts_name_the_peer_only_in_direct_chats) {
    Message mine;
    mine.id = "m1";
    mine.senderId = "u-1";
    mine.emittedAt = 1000;
    mine.fragments = {Fragment(TextFragment{"hello"})};
    // Copies the first message, so only id, sender, name and time differ.
    Message theirs = mine;
    theirs.id = "m2";
    theirs.senderId = "u-2";
    theirs.senderDisplayName = "Bob";
    theirs.emittedAt = 2000;
    ArchivableChat chat;
    chat.chatId = "c1";
    chat.title = "Ada";
    chat.type = "direct";
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(1800000000000);

    const QString direct = buildArchiveChatSource(chat, activeAppLocalizations(), "u-1", "Me")
                               .buildTranscript({mine, theirs}, {}, at)
                               .content;
    chat.type = "group";
    const QString group = buildArchiveChatSource(chat, activeAppLocalizations(), "u-1", "Me")
                              .buildTranscript({mine, theirs}, {}, at)
                              .content;

    EXPECT_TRUE(direct.contains("**Me**"));
    EXPECT_TRUE(direct.contains("**Ada**"));
    EXPECT_FALSE(direct.contains("**Bob**"));
    EXPECT_TRUE(group.contains("**Bob**"));
    EXPECT_FALSE(group.contains("**Ada**"));
}

}  // namespace
}  // namespace ostrel::test
