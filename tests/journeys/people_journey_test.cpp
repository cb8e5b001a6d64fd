// What the others see of a person live: presence and typing with two devices of one user, a
// group's changes (creation, announcement, a new member) reaching every member at once, and a group
// made from the contacts tab opening, read, on the chats tab.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QElapsedTimer>

namespace ostrel::journey {
namespace {

/// Through the "+" menu's "Create group": the name typed, one friend picked, Create pressed.
bool makeGroup(App& app, const QString& name, const QString& friendName) {
    const QJsonObject create{{"object", "contextMenuRow"}, {"name", app.l10n().chatCreateGroup()}};
    const QJsonObject pick{{"object", "friendPickerRow"}, {"text", friendName}};
    return app.click({{"object", "plusActionsMenu"}}) && app.waitFor(create) && app.click(create) && app.waitFor(pick) &&
           app.type({{"object", "create-group-name"}}, name) && app.click(pick) &&
           app.click({{"object", "create-group-action"}});
}

QString headerStatus(App& app) {
    const QStringList texts = app.texts({{"object", "chatRoomStatus"}});
    return texts.isEmpty() ? QString() : texts.first();
}

// Alice is online while any of her devices is; her typing ends the moment her message arrives.
TEST_F(Journey, presence_and_typing_follow_a_person_with_two_devices) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& laptop = app(QStringLiteral("alice-laptop"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(laptop, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    const QString online = bob.l10n().historySyncOnline();
    ASSERT_TRUE(bob.waitFor({{"object", "chatRoomStatus"}, {"text", online}})) << "Bob sees Alice online";

    // The laptop goes away; Alice's main computer is still there and writes.
    ASSERT_TRUE(laptop.quit());
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.sendText(QStringLiteral("Still at my desk")));
    // The service tells Bob of the laptop's going before it relays the message that follows it.
    ASSERT_TRUE(bob.waitText(QStringLiteral("Still at my desk"), QStringLiteral("chatTranscriptArea")));
    // Typing Alice's words put a typing line in the header's place; presence shows again once it goes.
    const QString typing = bob.l10n().chatPeerTyping();
    ASSERT_TRUE(bob.waitGone({{"object", "chatRoomStatus"}, {"text", typing}}, 15s));
    EXPECT_EQ(headerStatus(bob), online) << "one device gone is not the person gone";
    // Bob's app, started again, asks afresh for what it shows.
    ASSERT_TRUE(bob.quit());
    ASSERT_TRUE(bob.start());
    ASSERT_TRUE(bob.waitFor({{"object", "chat-list"}}));
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    EXPECT_TRUE(bob.waitFor({{"object", "chatRoomStatus"}, {"text", online}}))
        << "after Bob's restart: " << headerStatus(bob).toStdString();

    // Typing shows while Alice types, and goes with the message it announced.
    ASSERT_TRUE(alice.type({{"object", "composer-field"}}, QStringLiteral("On my way")));
    ASSERT_TRUE(bob.waitFor({{"object", "chatRoomStatus"}, {"text", typing}})) << "Bob sees Alice typing";
    ASSERT_TRUE(alice.key(QStringLiteral("Return")));
    ASSERT_TRUE(bob.waitText(QStringLiteral("On my way"), QStringLiteral("chatTranscriptArea")));
    // The typing entry lasts 6 s by itself; its end with the message is what is checked here.
    EXPECT_TRUE(bob.waitGone({{"object", "chatRoomStatus"}, {"text", typing}}, 2500ms))
        << "the typing line outlived the message: " << headerStatus(bob).toStdString();
    EXPECT_TRUE(bob.waitFor({{"object", "chatRoomStatus"}, {"text", online}}));

    EXPECT_FALSE(bob.shot(QStringLiteral("presence")).isEmpty());
    EXPECT_FALSE(alice.shot(QStringLiteral("presence")).isEmpty());
}

// Alice makes a group with Bob, announces something and adds Carol: Bob sees the group, the banner
// and the system rows as they happen, and Carol sees the group the moment she is in it.
TEST_F(Journey, a_groups_changes_reach_the_other_members_live) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("bob"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& carol = app(QStringLiteral("carol"), {.theme = QStringLiteral("light"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    ASSERT_TRUE(startSignedIn(carol, kCarol));
    const QString group = QStringLiteral("Trip planning");

    ASSERT_TRUE(makeGroup(alice, group, QStringLiteral("Bob")));
    ASSERT_TRUE(alice.waitFor({{"object", "chatRoomTitle"}, {"text", group}})) << "Alice lands in the new group";
    const auto made = service().query(QStringLiteral("SELECT id FROM conversations WHERE type = 'group'"));
    ASSERT_EQ(made.size(), 1);
    const QString chat = made.first().value(QStringLiteral("id")).toString();

    EXPECT_TRUE(bob.waitText(group, QStringLiteral("chat-list"), 10s)) << "Bob sees the new group before anyone writes in it";
    ASSERT_TRUE(alice.sendText(QStringLiteral("Welcome to the trip group")));
    ASSERT_TRUE(bob.waitText(group, QStringLiteral("chat-list")));
    ASSERT_TRUE(bob.openChat(group));
    ASSERT_TRUE(bob.waitText(QStringLiteral("Welcome to the trip group"), QStringLiteral("chatTranscriptArea")));

    ASSERT_TRUE(alice.launch(alice.l10n().chatGroupAnnouncementTitle()));
    ASSERT_TRUE(alice.waitFor({{"object", "announcement-add"}}));
    ASSERT_TRUE(alice.click({{"object", "announcement-add"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "announcement-editor"}}));
    const QString announcement = QStringLiteral("Meet at nine at the station");
    ASSERT_TRUE(alice.type({{"within", "announcement-editor"}, {"type", "QTextEdit"}}, announcement));
    const QJsonObject save{{"within", "announcement-editor"}, {"type", "ostrel::AppButton"}, {"text", alice.l10n().commonSave()}};
    ASSERT_TRUE(alice.waitFor(save));
    ASSERT_TRUE(alice.click(save));
    ASSERT_TRUE(alice.waitGone({{"object", "announcement-editor"}}));
    ASSERT_TRUE(eventually([&] {
        return !service().query(QStringLiteral("SELECT 1 FROM conversation_announcements WHERE conversation_id = ? AND content = ?"),
                                {chat, announcement}).isEmpty();
    })) << "the service holds the announcement";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));

    EXPECT_TRUE(bob.waitFor({{"object", "groupAnnouncementBanner"}}, 10s))
        << "Bob sees the announcement's banner without a restart";
    EXPECT_TRUE(bob.waitText(announcement, QStringLiteral("groupAnnouncementBanner"), 5s));
    EXPECT_TRUE(bob.waitText(bob.l10n().chatSystemAnnouncementAdded(QStringLiteral("Alice")), QStringLiteral("chatTranscriptArea"), 10s))
        << "and the system row that says so";

    ASSERT_TRUE(alice.launch(alice.l10n().profileModalTitle()));
    ASSERT_TRUE(alice.waitFor({{"object", "member-grid-add-tile"}}));
    ASSERT_TRUE(alice.click({{"object", "member-grid-add-tile"}}));
    ASSERT_TRUE(alice.waitFor({{"within", "groupMemberPickerPage"}, {"object", "friendPickerRow"}, {"text", "Carol"}}));
    ASSERT_TRUE(alice.click({{"within", "groupMemberPickerPage"}, {"object", "friendPickerRow"}, {"text", "Carol"}}));
    ASSERT_TRUE(alice.click({{"within", "desktopModalFooter"}, {"type", "ostrel::AppButton"}}));
    ASSERT_TRUE(eventually([&] {
        return !service().query(QStringLiteral("SELECT 1 FROM conversation_members WHERE conversation_id = ? AND user_id = ?"),
                                {chat, kCarol}).isEmpty();
    })) << "the service has Carol in the group";

    EXPECT_TRUE(carol.waitText(group, QStringLiteral("chat-list"), 10s)) << "Carol sees the group she was added to at once";
    EXPECT_TRUE(bob.waitFor({{"object", "chatRoomCount"}, {"text", QStringLiteral("3")}}, 10s)) << "Bob's header counts Carol";
    EXPECT_TRUE(bob.waitText(QStringLiteral("Carol"), QStringLiteral("chatTranscriptArea"), 10s)) << "a system row names her";
    ASSERT_TRUE(alice.sendText(QStringLiteral("Carol is in")));
    ASSERT_TRUE(carol.waitText(group, QStringLiteral("chat-list")));
    ASSERT_TRUE(carol.openChat(group));
    EXPECT_TRUE(carol.waitFor({{"object", "groupAnnouncementBanner"}})) << "the newcomer sees the standing announcement";

    EXPECT_FALSE(alice.shot(QStringLiteral("group")).isEmpty());
    EXPECT_FALSE(bob.shot(QStringLiteral("group")).isEmpty());
    EXPECT_FALSE(carol.shot(QStringLiteral("group")).isEmpty());
}

/// Alice and Bob are friends who have never written: Alice's chat list starts empty.
class NewGroupJourney : public Journey {
protected:
    NewGroupJourney()
        : Journey(StandIn::Options{.accounts = QStringLiteral("usr_alice=Alice,usr_bob=Bob"),
                                   .friendships = QStringLiteral("usr_alice:usr_bob")}) {}
};

// On a wide window, from the contacts tab: the new group opens beside the chat list, which comes
// forward, and the group's first message (the service's own) leaves no unread mark while it is open.
TEST_F(NewGroupJourney, a_group_made_on_the_contacts_tab_opens_read_on_the_chats_tab) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.signIn(kAlice, {{"object", "railTabcontacts"}}));
    ASSERT_TRUE(alice.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "contactsNewFriends"}}));

    const QString group = QStringLiteral("Book club");
    ASSERT_TRUE(makeGroup(alice, group, QStringLiteral("Bob")));

    ASSERT_TRUE(alice.waitFor({{"object", "chatRoomTitle"}, {"text", group}})) << "Alice lands in the new group";
    EXPECT_TRUE(alice.waitGone({{"object", "contactsNewFriends"}})) << "the contacts tab made way";
    ASSERT_TRUE(alice.waitText(group, QStringLiteral("chat-list"))) << "on the chats tab, the group in its list";
    const auto made = service().query(QStringLiteral("SELECT id FROM conversations WHERE type = 'group'"));
    ASSERT_EQ(made.size(), 1);
    const QString chat = made.first().value(QStringLiteral("id")).toString();
    ASSERT_TRUE(alice.waitText(alice.l10n().chatSystemGroupCreated(QStringLiteral("Alice")), QStringLiteral("chatTranscriptArea")));
    // Marks would show within moments of the first message; give them time to appear.
    QTest::qWait(2000);
    for (const QString& mark : {QStringLiteral("unread-badge-"), QStringLiteral("unread-dot-")})
        EXPECT_EQ(alice.command({{"op", "find"}, {"object", QString(mark + chat)}}).value("count").toInt(), 0)
            << "no " << mark.toStdString() << " on the open group's row";
    EXPECT_EQ(alice.command({{"op", "find"}, {"object", "railBadge0"}}).value("count").toInt(), 0)
        << "no mark on the chats tab";
    EXPECT_FALSE(alice.shot(QStringLiteral("new_group")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
