// Searching chats by name (with pinyin) and stored messages by text and file name.
#include "app/core/providers/chat_list_state.h"
#include "app/core/providers/message_repository_providers.h"
#include "app/framework/state/provider_container.h"
#include "app/features/chat/logic/chat_search.h"
#include "tests/core/db/messages/message_test_support.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::textMessage;

// These tests check the search from the inside out. First come the plain functions that sort
// messages into text and file hits, match chat titles and split hits by the open chat. Then the
// same queries run over messages stored in a test database, first through the repository and last
// through the providers. Blank queries are tried at several levels, as they must give no hits
// instead of all.
Chat chat(const QString& id, const QString& title, const QString& peerId = {}, const QString& nickname = {}) {
    Chat c;
    c.id = id;
    c.title = title;
    if (!peerId.isEmpty()) c.peer = ChatPeer{.id = peerId, .nickname = nickname};
    return c;
}

// Adds a media fragment behind the text, so the message can be hit by its words, by its file name
// or by both.
Message withFile(Message m, const QString& kind, const std::optional<QString>& name) {
    m.fragments << MediaFragment{.kind = kind, .url = "/media/f", .name = name};
    return m;
}

TEST(ChatSearch, classifies_text_and_file_hits_and_a_message_may_be_both) {
    // m2 holds the word in its text and in its file name and so appears in both lists. m4 has a
    // fitting name but is an image, and m5 is a file without a name; neither gives a file hit.
    const QList<Message> messages{
        textMessage("m1", "cnv_a", "usr_b", 1, "The Report is ready"),
        withFile(textMessage("m2", "cnv_a", "usr_b", 2, "see attached report"), "file", "report.pdf"),
        withFile(textMessage("m3", "cnv_b", "usr_b", 3, "nothing here"), "file", "Q3-REPORT.xlsx"),
        withFile(textMessage("m4", "cnv_b", "usr_b", 4, "photo"), "image", "report.png"),
        withFile(textMessage("m5", "cnv_b", "usr_b", 5, "no name"), "file", std::nullopt),
    };
    // The query is trimmed and compared without regard to case, so "  REPORT " finds "report.pdf".
    const ClassifiedHits hits = classifyMessageHits(messages, "  REPORT ");
    ASSERT_EQ(hits.messages.size(), 2);
    EXPECT_EQ(hits.messages[0].matchedText, "The Report is ready") << "the text as it is, not lower-cased";
    EXPECT_EQ(hits.messages[1].message.id, "m2");
    ASSERT_EQ(hits.files.size(), 2) << "only file fragments count as files";
    EXPECT_EQ(hits.files[0].matchedText, "report.pdf");
    EXPECT_EQ(hits.files[1].matchedText, "Q3-REPORT.xlsx");

    // A query of blanks is empty after trimming; it must not match each message.
    const ClassifiedHits none = classifyMessageHits(messages, "   ");
    EXPECT_TRUE(none.messages.isEmpty() && none.files.isEmpty());
}

TEST(ChatSearch, matches_chats_by_title_remark_or_nickname_with_pinyin) {
    struct Case {
        Chat chat;
        QString remark;
        QString query;
        bool matches;
    };
    // "zs" matches the first letters of the pinyin of 张三 and "zhangsan" the full syllables; "lb"
    // does the same for the remark 老板. "pet" finds the nickname "Peter" by its beginning. A chat
    // without a peer has only its title to match.
    const QList<Case> cases{
        {chat("c1", "张三的群"), "", "zs", true},
        {chat("c1", "张三的群"), "", "zhangsan", true},
        {chat("c2", "", "usr_p", "Peter"), "老板", "lb", true},
        {chat("c2", "", "usr_p", "Peter"), "", "pet", true},
        {chat("c3", "Team"), "", "peter", false},
        {chat("c3", "Team"), "", "   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesChatTitle(c.chat, c.query, c.remark), c.matches) << c.query.toStdString();
}

TEST(ChatSearch, partitions_hits_by_the_open_chat_keeping_order) {
    const QList<MessageHit> hits{{textMessage("1", "a", "u", 1), "x"}, {textMessage("2", "b", "u", 2), "x"},
                                 {textMessage("3", "a", "u", 3), "x"}};
    // Both parts keep the order of the input, so the second hit of the open chat is message 3.
    const auto [open, others] = partitionHitsByConversation(hits, QStringLiteral("a"));
    EXPECT_EQ(open.size(), 2);
    EXPECT_EQ(open[1].message.id, "3");
    EXPECT_EQ(others.size(), 1);
    // An empty id and a missing one both mean that no chat is open, and all hits go to the second
    // part.
    EXPECT_EQ(partitionHitsByConversation(hits, QString()).second, hits);
    EXPECT_TRUE(partitionHitsByConversation(hits, std::nullopt).first.isEmpty());
}

TEST(ChatSearch, never_lists_purged_chats_and_uses_the_peer_remark) {
    // c3 has no title and the nickname "Xena", so only the remark can make it match "alpha". c2
    // would match by its title and is left out because it is purged.
    ChatListState state({chat("c1", "Alpha"), chat("c2", "Alpha two"), chat("c3", "", "usr_x", "Xena")});
    state.purgedIds = OrderedIdSet{"c2"};
    const QList<Chat> found = matchingChats(state, {{"usr_x", "Alpha boss"}}, "alpha");
    QStringList ids;
    for (const Chat& c : found) ids << c.id;
    EXPECT_EQ(ids, (QStringList{"c1", "c3"}));
}

using StoredMessageSearch = test::MessageDbTest;

TEST_F(StoredMessageSearch, finds_stored_messages_globally_and_in_one_chat) {
    // m2 has "lunch" only in its file name, which shows that the stored search looks beyond the
    // text.
    store({textMessage("m1", "cnv_a", "usr_b", 1000, "lunch at noon?"),
           withFile(textMessage("m2", "cnv_b", "usr_b", 2000, "menu"), "file", "lunch-menu.pdf"),
           textMessage("m3", "cnv_b", "usr_b", 3000, "dinner")});
    auto repository = std::make_shared<ChatMessageRepository>(db);

    // Without a chat id the search covers all stored messages. It fills the message and file hits
    // but leaves the chats empty.
    const ChatSearchResults global = runTask(searchStoredMessages(repository, "lunch", std::nullopt));
    EXPECT_TRUE(global.chats.isEmpty());
    ASSERT_EQ(global.messages.size(), 1);
    EXPECT_EQ(global.messages[0].message.id, "m1");
    ASSERT_EQ(global.files.size(), 1);
    EXPECT_EQ(global.files[0].matchedText, "lunch-menu.pdf");

    // The file hit belongs to cnv_b, so limiting the search to cnv_a removes it.
    const ChatSearchResults inChat = runTask(searchStoredMessages(repository, "lunch", QStringLiteral("cnv_a")));
    EXPECT_EQ(inChat.messages.size(), 1);
    EXPECT_TRUE(inChat.files.isEmpty());

    EXPECT_TRUE(runTask(searchStoredMessages(nullptr, "lunch", std::nullopt)).isEmpty()) << "no database, no hits";
}

TEST_F(StoredMessageSearch, the_in_chat_search_provider_trims_and_stays_empty_without_query_or_chat) {
    store({textMessage("m1", "cnv_a", "usr_b", 1000, "lunch at noon?"),
           textMessage("m2", "cnv_b", "usr_b", 2000, "lunch tomorrow")});
    // The override makes the search providers read from the database of this test.
    ProviderContainer container(
        {chatMessageRepositoryProvider.overrideWithValue(std::make_shared<ChatMessageRepository>(db))});

    // The key holds the chat and the raw query, with its blanks; m2 also contains the word but
    // lies in another chat.
    const ChatSearchResults found = runTask(container.future(conversationSearchProvider({"cnv_a", "  lunch "})));
    ASSERT_EQ(found.messages.size(), 1);
    EXPECT_EQ(found.messages[0].message.id, "m1");
    EXPECT_TRUE(found.chats.isEmpty());
    EXPECT_TRUE(runTask(container.future(conversationSearchProvider({"cnv_a", "   "}))).isEmpty());
    // An empty chat id gives an empty result and does not widen the search to all chats.
    EXPECT_TRUE(runTask(container.future(conversationSearchProvider({"", "lunch"}))).isEmpty());
    EXPECT_TRUE(runTask(container.future(chatSearchProvider(" \t "))).isEmpty()) << "a blank global query";
}

}  // namespace
}  // namespace ostrel
