// A person's name as the people around them meet it: a peer who renames herself while her chat is
// open is named by the new name in the composer at once, and the chat search finds her chat by the
// new name's initials and full pinyin, also when the rename happened while the app was closed.
// And the rail: a second click on the selected Chat tab takes the chat list back to its top.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace ostrel::journey {
namespace {

/// Whether some window shows `text` as a text, tooltip or placeholder.
bool shows(App& app, const QString& text) {
    for (const QJsonValue& entry : app.command({{"op", "strings"}}).value("strings").toArray())
        if (entry.toObject().value("text").toString() == text) return true;
    return false;
}

/// Replaces what the chat search field holds with `query`.
bool searchChats(App& app, const QString& query) {
    const QJsonObject field{{"object", "chat-search"}};
    return app.click(field) && app.key(QStringLiteral("A"), true) && app.key(QStringLiteral("Backspace")) &&
           app.type(field, query);
}

/// Whether the chat list lists a chat row that shows `name`.
bool listsChat(App& app, const QString& name, std::chrono::milliseconds bound = 10s) {
    return app.waitFor({{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", name}}, bound);
}

bool rename(StandIn& service, const QString& userId, const QString& nickname) {
    return service.callAs(userId, "PATCH", QStringLiteral("/v1/users/me"), {{"nickname", nickname}}).has_value();
}

TEST_F(Journey, a_peer_s_new_name_names_her_open_chat_at_once_and_finds_it_by_its_pinyin) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(eventually([&] { return shows(alice, alice.l10n().chatComposerSendTo(QStringLiteral("Bob"))); }, 10s));

    // Bob renames himself on his own phone while Alice has his chat open.
    const QString bobsName = QStringLiteral("張縝");
    ASSERT_TRUE(rename(service(), kBob, bobsName));
    EXPECT_TRUE(eventually([&] { return shows(alice, alice.l10n().chatComposerSendTo(bobsName)); }, 15s))
        << "the composer names Bob by his new name without the chat being opened again";
    for (const QString& query : {QStringLiteral("zz"), QStringLiteral("zhangzhen"), QStringLiteral("zhang zhen")}) {
        SCOPED_TRACE(query.toStdString());
        ASSERT_TRUE(searchChats(alice, query));
        EXPECT_TRUE(listsChat(alice, bobsName)) << "the chat search finds Bob's chat under the name its row shows";
    }
    EXPECT_FALSE(alice.shot(QStringLiteral("renamed_while_open")).isEmpty());

    // Carol renames herself while Alice's app is closed.
    ASSERT_TRUE(alice.quit());
    const QString carolsName = QStringLiteral("王小明");
    ASSERT_TRUE(rename(service(), kCarol, carolsName));
    ASSERT_TRUE(alice.start());
    ASSERT_TRUE(alice.waitFor({{"object", "chat-list"}}));
    ASSERT_TRUE(listsChat(alice, carolsName, 20s)) << "the list shows Carol's new name";
    for (const QString& query : {QStringLiteral("wxm"), QStringLiteral("wangxiaoming")}) {
        SCOPED_TRACE(query.toStdString());
        ASSERT_TRUE(searchChats(alice, query));
        EXPECT_TRUE(listsChat(alice, carolsName)) << "the chat search finds Carol's chat by her new name";
    }
    EXPECT_FALSE(alice.shot(QStringLiteral("renamed_while_closed")).isEmpty());
}

/// Alice with enough chats that her list scrolls.
class ManyChatsJourney : public Journey {
protected:
    static constexpr int kPeople = 24;
    ManyChatsJourney() : Journey(people()) {}

    static StandIn::Options people() {
        QStringList accounts{QStringLiteral("usr_alice=Alice")};
        QStringList chats;
        for (int i = 0; i < kPeople; ++i) {
            const QString id = QStringLiteral("usr_p%1").arg(i, 2, 10, QLatin1Char('0'));
            accounts << id + QStringLiteral("=Person %1").arg(i, 2, 10, QLatin1Char('0'));
            chats << QStringLiteral("usr_alice:") + id;
        }
        return {.accounts = accounts.join(u','), .directChats = chats.join(u','), .friendships = chats.join(u',')};
    }

    static QJsonObject tileNamed(const QString& name) {
        return {{"within", "chat-list"}, {"type", "ostrel::ChatListTile"}, {"text", name}};
    }
    /// The top edge of the chat row that shows `name`, while it is on screen.
    static std::optional<int> rowTop(App& app, const QString& name) {
        QJsonObject find = tileNamed(name);
        find.insert("op", "find");
        const QJsonObject row = app.command(find);
        if (row.value("count").toInt() == 0) return std::nullopt;
        return row.value("rect").toArray().at(1).toInt();
    }
};

TEST_F(ManyChatsJourney, a_second_click_on_the_selected_chat_tab_takes_the_list_back_to_its_top) {
    App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("en")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(eventually([&] {
        return alice.command({{"op", "find"}, {"within", "chat-list"}, {"type", "ostrel::ChatListTile"}})
                   .value("count")
                   .toInt() >= 5;
    }));
    // The newest chat heads the list once it has settled.
    const QString first = QStringLiteral("Person %1").arg(kPeople - 1, 2, 10, QLatin1Char('0'));
    std::optional<int> top;
    ASSERT_TRUE(eventually([&] {
        const std::optional<int> before = rowTop(alice, first);
        QTest::qWait(300);
        top = rowTop(alice, first);
        return top && before == top;
    }));

    ASSERT_TRUE(alice.command({{"op", "wheel"}, {"object", "chat-list"}, {"notches", -12}}).value("ok").toBool());
    ASSERT_TRUE(alice.waitGone(tileNamed(first))) << "the list scrolled away from its first row";

    ASSERT_TRUE(alice.click({{"object", "railTabchat"}}));
    EXPECT_TRUE(eventually([&] { return rowTop(alice, first) == top; }, 10s)) << "the list is back at its top";
    EXPECT_FALSE(alice.shot(QStringLiteral("back_at_the_top")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
