// Making and ending friendships as people do: Ann finds 张三 through the "+" menu and asks, 张三
// sees the request on the rail and in "New friends" and accepts it, both lists show the other at
// once; Ann gives 张三 a remark, which the details' keyboard and the chat's composer follow, opens
// the chat from the details, and finally deletes the friend.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/people.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <list>

namespace ostrel::journey {
namespace {

/// Ann and 张三 are strangers; both know Cleo.
class ContactsJourney : public Journey {
protected:
    ContactsJourney()
        : Journey(StandIn::Options{.accounts = QStringLiteral("usr_a=Ann,usr_b=张三,usr_c=Cleo"),
                                   .directChats = QStringLiteral("usr_a:usr_c,usr_b:usr_c"),
                                   .friendships = QStringLiteral("usr_a:usr_c,usr_b:usr_c")}) {}

    /// Whether some window shows `text` as a text, tooltip or placeholder.
    static bool shows(App& app, const QString& text) {
        for (const QJsonValue& entry : app.command({{"op", "strings"}}).value("strings").toArray())
            if (entry.toObject().value("text").toString() == text) return true;
        return false;
    }

    bool friends(const QString& a, const QString& b) {
        return !service()
                    .query(QStringLiteral("SELECT 1 FROM friendships WHERE (user_id = ? AND friend_id = ?)"), {a, b})
                    .isEmpty();
    }
};

TEST_F(ContactsJourney, a_request_found_by_nickname_becomes_a_friendship_with_a_remark_and_ends_with_a_delete) {
    App& ann = app(QStringLiteral("ann"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& zhang = app(QStringLiteral("zhang"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(ann, kAnn));
    ASSERT_TRUE(startSignedIn(zhang, kZhang));

    // 1. Ann finds 张三 by nickname and asks with the greeting field emptied.
    ASSERT_TRUE(ann.click({{"object", "plusActionsMenu"}}));
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", ann.l10n().contactsAddFriend()}}));
    ASSERT_TRUE(ann.type({{"object", "add-friend-search-desktop"}}, kZhangName));
    ASSERT_TRUE(ann.click({{"within", "searchRow-usr_b"}, {"object", "addButton"}}));
    ASSERT_TRUE(ann.click({{"object", "greeting"}}));
    ASSERT_TRUE(ann.key(QStringLiteral("A"), true));
    ASSERT_TRUE(ann.key(QStringLiteral("Backspace")));
    ASSERT_TRUE(ann.click({{"object", "addContactPrimary"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "addContactPrimary"}, {"text", ann.l10n().contactsRequestSent()}}));
    const auto asked = service().query(
        QStringLiteral("SELECT greeting FROM friend_requests WHERE from_user_id = ? AND to_user_id = ?"), {kAnn, kZhang});
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().value(QStringLiteral("greeting")).toString(), QStringLiteral("Hi, I'm Ann"));
    EXPECT_FALSE(ann.shot(QStringLiteral("request_sent")).isEmpty());
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "addContactPage"}}));
    if (!ann.waitGone({{"object", "addFriendPage"}}, 2s)) ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "addFriendPage"}}));

    // 张三's rail and "New friends" count the request.
    ASSERT_TRUE(zhang.waitFor({{"object", "railBadge1"}}, 15s)) << "the rail marks the contacts tab";
    ASSERT_TRUE(zhang.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(zhang.waitFor({{"object", "contactsRequestsBadge"}, {"text", QStringLiteral("1")}}));

    // 2. 张三 accepts in the detail page; both lists show the other without a refresh.
    ASSERT_TRUE(zhang.click({{"object", "contactsNewFriends"}}));
    ASSERT_TRUE(zhang.click({{"object", "requestRow-*"}}));
    ASSERT_TRUE(zhang.click({{"object", "requestAccept"}}));
    ASSERT_TRUE(zhang.waitGone({{"object", "friendRequestDetailPage"}}));
    ASSERT_TRUE(zhang.key(QStringLiteral("Escape")));
    ASSERT_TRUE(zhang.waitGone({{"object", "friendRequestsPage"}}));
    EXPECT_TRUE(zhang.waitFor(contactRow(QStringLiteral("Ann"))));
    ASSERT_TRUE(ann.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(ann.waitFor(contactRow(kZhangName))) << "Ann's list follows the service's signal";
    EXPECT_FALSE(zhang.shot(QStringLiteral("accepted")).isEmpty());

    // 3. Ann's remark "Bee" regroups 张三 under B; "View details" from the row's menu opens the
    // profile, whose "Send message" opens the chat.
    ASSERT_TRUE(ann.click(contactRow(kZhangName)));
    ASSERT_TRUE(ann.command({{"op", "click"}, {"object", "contactRow"}, {"name", kZhangName}, {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", ann.l10n().contactsViewProfile()}}));
    ASSERT_TRUE(ann.click({{"object", "profileRemarkEntry"}}));
    ASSERT_TRUE(ann.type({}, QStringLiteral("Bee")));
    ASSERT_TRUE(ann.key(QStringLiteral("Return")));
    ASSERT_TRUE(ann.waitFor({{"object", "profileRemarkLine"}, {"text", ann.l10n().profileRemarkNicknameLine(kZhangName)}}));
    // The keyboard still reaches the details once the remark's dialog has closed: Escape closes them.
    ASSERT_TRUE(ann.key(QStringLiteral("Escape")));
    ASSERT_TRUE(ann.waitGone({{"object", "userProfilePage"}})) << "Escape closes the details after the remark";
    ASSERT_TRUE(ann.command({{"op", "click"}, {"object", "contactRow"}, {"name", QStringLiteral("Bee")}, {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", ann.l10n().contactsViewProfile()}}));
    ASSERT_TRUE(ann.click({{"object", "actionTitle"}, {"text", ann.l10n().profileSendMessage()}}));
    ASSERT_TRUE(ann.waitFor({{"object", "composer-field"}})) << "the chat with Bee opens";
    // The remark names 张三 in the composer as in the header.
    EXPECT_TRUE(eventually([&] { return shows(ann, ann.l10n().chatComposerSendTo(QStringLiteral("Bee"))); }, 5s))
        << "the composer asks to message Bee";
    ASSERT_TRUE(ann.click({{"object", "railTabcontacts"}}));
    ASSERT_TRUE(ann.waitFor({{"object", "contactsLetter"}, {"text", QStringLiteral("B")}}));
    ASSERT_TRUE(ann.waitFor(contactRow(QStringLiteral("Bee"))));
    EXPECT_FALSE(ann.shot(QStringLiteral("remark")).isEmpty());

    // 8. Ann deletes 张三.
    ASSERT_TRUE(ann.command({{"op", "click"}, {"object", "contactRow"}, {"name", QStringLiteral("Bee")}, {"button", "right"}})
                    .value("ok").toBool());
    ASSERT_TRUE(ann.click({{"object", "contextMenuRow"}, {"name", ann.l10n().contactsViewProfile()}}));
    ASSERT_TRUE(ann.click({{"object", "actionTitle"}, {"text", ann.l10n().profileDeleteFriend()}}));
    ASSERT_TRUE(ann.click({{"type", "ostrel::AppButton"}, {"text", ann.l10n().commonDelete()}}));
    ASSERT_TRUE(ann.waitGone(contactRow(QStringLiteral("Bee"))));
    EXPECT_TRUE(eventually([&] { return !friends(kAnn, kZhang); })) << "the service ended the friendship";
    EXPECT_TRUE(zhang.waitGone(contactRow(QStringLiteral("Ann")))) << "张三's list follows";
}

}  // namespace
}  // namespace ostrel::journey
