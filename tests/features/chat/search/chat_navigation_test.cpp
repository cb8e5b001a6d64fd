// Route locations, opening a chat room, display names, the reading position and account links.
#include "app/features/chat/logic/account_link.h"
#include "app/features/chat/logic/chat_display_name.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/features/chat/logic/reading_position.h"
#include "app/l10n/app_localizations.h"
#include "tests/support/qt_printers.h"

#include <QUrl>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Most of these tests call plain functions on small values: a location becomes a URL, a chat
// becomes a name, a list of messages becomes a reading position, and a text gives up an account
// link. Opening a room is the one action, and it goes through a router that writes down each call,
// so that the order of the calls can be compared. The builders fill only the fields these
// functions read.
Chat chatOf(const QString& type, const QString& title, std::optional<ChatPeer> peer = std::nullopt) {
    Chat chat;
    chat.id = QStringLiteral("cnv_1");
    chat.type = type;
    chat.title = title;
    chat.peer = std::move(peer);
    return chat;
}

// The time and the id together place a message in the reading order, so tests for equal times
// depend on the ids given here.
Message at(const QString& id, const QString& sender, qint64 emittedAt) {
    Message m;
    m.id = id;
    m.chatId = QStringLiteral("cnv_1");
    m.senderId = sender;
    m.emittedAt = emittedAt;
    return m;
}

TEST(ChatRoomLocation, every_value_is_one_uri_component_and_empty_ones_are_left_out) {
    struct Case {
        ChatLocation location;
        QString expected;
    };
    // The name and both flags are written even when the name is empty or a flag is false, while
    // the peer, the draft and the message id appear only when set. A blank becomes %20 and not a
    // plus sign.
    const Case cases[] = {
        {{.chatId = "cnv_1", .name = "A&B", .isGroup = true}, "/chat/cnv_1?name=A%26B&agent=false&group=true"},
        {{.chatId = "cnv_1", .name = "Why?", .isAgent = true, .peerId = "usr_X"},
         "/chat/cnv_1?name=Why%3F&agent=true&group=false&peerId=usr_X"},
        {{.chatId = "cnv_1", .name = "#1", .draft = "hi there&more", .messageId = "msg-1"},
         "/chat/cnv_1?name=%231&agent=false&group=false&draft=hi%20there%26more&msg=msg-1"},
        {{.chatId = "cnv_g", .name = ""}, "/chat/cnv_g?name=&agent=false&group=false"},
        // An id from the service never becomes a second segment or a query of its own.
        {{.chatId = "cnv_a/../x?y=1#z", .name = "N"}, "/chat/cnv_a%2F..%2Fx%3Fy%3D1%23z?name=N&agent=false&group=false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(chatRoomLocation(c.location), c.expected);
    }

    // Names people choose may hold every delimiter of a query; the router must get them back.
    const QString name = QStringLiteral("50% off? a=b&c #1 + 张三 (ok)!");
    // The URL is parsed again to show that the values survive the round trip, whatever delimiters
    // they hold.
    const QUrl url(chatRoomLocation(
        {.chatId = "cnv_9", .name = name, .isAgent = true, .peerId = "usr_a&b", .draft = "d=1#", .messageId = "m=1"}));
    const QUrlQuery query(url);
    EXPECT_EQ(url.path(), "/chat/cnv_9");
    // Full decoding is asked for because the default form of QUrlQuery may leave some delimiters
    // percent-encoded.
    EXPECT_EQ(query.queryItemValue("name", QUrl::FullyDecoded), name);
    EXPECT_EQ(query.queryItemValue("peerId", QUrl::FullyDecoded), "usr_a&b");
    EXPECT_EQ(query.queryItemValue("draft", QUrl::FullyDecoded), "d=1#");
    EXPECT_EQ(query.queryItemValue("msg", QUrl::FullyDecoded), "m=1");
    EXPECT_EQ(query.queryItemValue("agent"), "true");
}

TEST(ChatRoomLocation, derives_flags_and_peer_from_the_chat) {
    // The agent flag comes from the type of the peer, and the group flag from the type of the
    // chat. A chat with oneself has no peer, so the own user id takes that place. Without a chat
    // both flags are false and only the given id and name are used.
    const ChatPeer agent{.id = "usr_agent", .nickname = "Bot", .type = "agent"};
    EXPECT_EQ(chatRoomLocationForChat(chatOf("direct", "", agent), "cnv_1", "usr_me", "", "Bot"),
              "/chat/cnv_1?name=Bot&agent=true&group=false&peerId=usr_agent");
    EXPECT_EQ(chatRoomLocationForChat(chatOf("self", ""), "cnv_1", "usr_me", "", "Notes"),
              "/chat/cnv_1?name=Notes&agent=false&group=false&peerId=usr_me");
    EXPECT_EQ(chatRoomLocationForChat(chatOf("group", "G"), "cnv_1", "usr_me", "m1", "G"),
              "/chat/cnv_1?name=G&agent=false&group=true&msg=m1");
    EXPECT_EQ(chatRoomLocationForChat(std::nullopt, "cnv_2", "usr_me", "", "X"),
              "/chat/cnv_2?name=X&agent=false&group=false");
}

// Records the navigation calls in order. The defaults describe a contacts page with a root
// navigator and no stacked routes; a test changes only the fields its case is about.
class RecordingRouter final : public ChatRoomRouter {
public:
    bool hasRootNavigator() const override { return rootNavigator; }
    void popRootUntilPageRoute() override { calls << "pop"; }
    QString currentPath() const override { return current; }
    QStringList stackedRoutePaths() const override { return stacked; }
    void go(const QString& location) override { calls << "go " + location; }
    void push(const QString& location) override { calls << "push " + location; }

    bool rootNavigator = true;
    QString current = QStringLiteral("/contacts");
    QStringList stacked;
    QStringList calls;
};

TEST(PushChatRoom, closes_overlays_and_replaces_an_open_chat_room) {
    RecordingRouter plain;
    // No chat room is open, so the overlays are popped and the new room is pushed on top of the
    // present page.
    pushChatRoom(plain, "/chat/cnv_1?name=A");
    EXPECT_EQ(plain.calls, (QStringList{"pop", "push /chat/cnv_1?name=A"}));

    RecordingRouter stacked;
    // Without a root navigator the pop is left out. The room in the stack makes the router go to
    // the chat list first, so the new room replaces the old one instead of lying on top of it.
    stacked.rootNavigator = false;
    stacked.stacked = {"/contacts", "/profile/usr_a", "/chat/cnv_7"};
    EXPECT_TRUE(hasStackedChatRoom(stacked));
    pushChatRoom(stacked, "/chat/cnv_1?name=A");
    EXPECT_EQ(stacked.calls, (QStringList{"go /chat", "push /chat/cnv_1?name=A"}));

    RecordingRouter current;
    // A room that is the current page counts as well, even with an empty stack.
    current.current = "/chat/cnv_3";
    EXPECT_TRUE(hasStackedChatRoom(current));
    current.current = "/chat";
    EXPECT_FALSE(hasStackedChatRoom(current)) << "the chat list itself is no chat room";
}

TEST(ChatDisplayName, prefers_self_title_then_title_remark_nickname_default) {
    const ChatPeer mom{.id = "usr_m", .nickname = "Margaret"};
    struct Case {
        Chat chat;
        QString remark;
        QString expected;
    };
    // A title wins over a remark, so "Ann" is shown although the remark says "Mom". A chat with
    // oneself takes the self label even when it has a title.
    const QList<Case> cases{
        {chatOf("self", "My notes"), "", "Self"},
        {chatOf("direct", "Ann", mom), "Mom", "Ann"},
        {chatOf("direct", "", mom), "Mom", "Mom"},
        {chatOf("direct", "", mom), "", "Margaret"},
        {chatOf("direct", ""), "", "Default"},
    };
    for (const Case& c : cases) EXPECT_EQ(chatDisplayNameRaw(c.chat, "Default", c.remark, "Self"), c.expected);
    EXPECT_EQ(chatDisplayName(chatOf("self", ""), lookupAppLocalizations(u"en")), "Notes to Self");
}

TEST(ReadingPosition, finds_the_first_unread_and_what_lies_below) {
    // The list is out of order on purpose. After 1000 three messages from the other user remain;
    // the one without an id is dropped, and m10 and m11 share 1500, so the smaller id wins.
    const QList<Message> messages{at("m05", "usr_b", 500), at("m20", "usr_me", 2000), at("m11", "usr_b", 1500),
                                  at("m10", "usr_b", 1500), at("", "usr_b", 1200)};
    EXPECT_EQ(firstUnreadMsgId(messages, "usr_me", 1000), "m10") << "own and id-less messages skipped; ties by id";
    EXPECT_EQ(firstUnreadMsgId(messages, "usr_me", 2000), std::nullopt);
    // Without a user id own messages cannot be told apart, and the result is empty even though all
    // messages are newer than 0.
    EXPECT_EQ(firstUnreadMsgId(messages, "", 0), std::nullopt);
    // The oldest message is at 500, so the window reaches a mark of 500 but not one of 499.
    EXPECT_TRUE(windowReachesWatermark(messages, 500));
    EXPECT_FALSE(windowReachesWatermark(messages, 499));

    const QList<Message> ascending{at("a", "usr_b", 100), at("b", "usr_b", 200), at("c", "usr_me", 200),
                                   at("d", "usr_b", 300), at("e", "usr_b", 400)};
    // The result is the number of messages that belong to the history. Without a mark that is all
    // 5. A mark of 200 takes in both b and c and gives 3; with the id "b" the split falls right
    // behind b and gives 2.
    EXPECT_EQ(historySplitIndex(ascending, std::nullopt, std::nullopt), 5);
    EXPECT_EQ(historySplitIndex(ascending, 200, std::nullopt), 3);
    EXPECT_EQ(historySplitIndex(ascending, 200, QStringLiteral("b")), 2);
    EXPECT_EQ(historySplitIndex(ascending, 50, std::nullopt), 0);

    // Below a lie b, c, d and e. The own message c and the listed d do not count, which leaves 2.
    EXPECT_EQ(newUnreadBelow(ascending, QStringLiteral("a"), "usr_me", {"d"}), 2);
    // A position that is not in the list gives 0 rather than counting everything.
    EXPECT_EQ(newUnreadBelow(ascending, QStringLiteral("zz"), "usr_me", {}), 0);
    EXPECT_EQ(newUnreadBelow(ascending, std::nullopt, "usr_me", {}), 0);
}

TEST(AccountLinks, recognise_profile_links_of_the_scheme_and_the_web_host) {
    const QString host = QStringLiteral("web.example");
    // The part after the prefix has 26 characters in upper case. One character more or lower-case
    // letters make it no account link.
    const QString id = QStringLiteral("usr_01HZX3Y4Z5A6B7C8D9E0F1G2H3");
    EXPECT_EQ(firstAccountLinkUserId("see ostrel://u/" + id + " now", host), id);
    EXPECT_EQ(firstAccountLinkUserId("https://webXexample/u/" + id, host), std::nullopt) << "the dot is literal";
    EXPECT_EQ(firstAccountLinkUserId("https://web.example/u/" + id + "Z", host), std::nullopt) << "27 characters";
    EXPECT_EQ(firstAccountLinkUserId("https://web.example/u/usr_01hzx3y4z5a6b7c8d9e0f1g2h3", host), std::nullopt);

    // Blanks around the link are ignored, but any other word means that the text is more than a
    // link.
    EXPECT_TRUE(isBareAccountLink("  https://web.example/u/" + id + "  ", host));
    EXPECT_FALSE(isBareAccountLink("https://web.example/u/" + id + " hello", host));
    // The preview is redundant only when the card shows the same user as the link; with no card or
    // another user it stays.
    EXPECT_TRUE(linkPreviewRedundantWithUserCard(id, "https://web.example/u/" + id, host));
    EXPECT_FALSE(linkPreviewRedundantWithUserCard(std::nullopt, "https://web.example/u/" + id, host));
    EXPECT_FALSE(linkPreviewRedundantWithUserCard("usr_other", "https://web.example/u/" + id, host));
}

}  // namespace
}  // namespace ostrel
