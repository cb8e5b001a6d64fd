// The development setting that makes friendships when the stand-in service starts.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/chat_directory.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Keeps the order of the list, so the comparisons below check the order of the answer too.
QStringList devFriendshipIds(const Json& list, const char* key) {
    QStringList ids;
    for (const Json& item : list) ids.append(item[key].get<QString>());
    return ids;
}

TEST(DevFriendships, friendships_of_the_setting_are_mutual_and_survive_a_restart) {
    ServiceFixture fixture(ServiceFixture::Options{[](service::ServiceSettings& settings) {
        settings.devAccounts = *service::parseDevAccounts(QStringLiteral("usr_a=Alice,usr_b=Bob,usr_h=Helper@usr_a"));
        // Each pair is written once and in either direction: the agent stands first in the second
        // pair, yet it is expected in the list of usr_a.
        settings.devFriendships = *service::parseDirectChatPairs(QStringLiteral("usr_a:usr_b, usr_h:usr_a"));
    }});
    // Signs in as the given user on each call, so it also works after the restart.
    const auto friendsOf = [&](const char* userId) {
        const HttpResult answer =
            fixture.get("/v1/friendships", ServiceFixture::bearer(fixture.accessToken(QString::fromLatin1(userId))));
        EXPECT_EQ(answer.code(), 0);
        return answer.data()["friends"];
    };
    const Json ofA = friendsOf("usr_a");
    EXPECT_EQ(devFriendshipIds(ofA, "id"), (QStringList{QStringLiteral("usr_b"), QStringLiteral("usr_h")}));
    EXPECT_EQ(ofA[1]["type"], "agent");
    EXPECT_EQ(ofA[1]["owner_id"], "usr_a");
    EXPECT_EQ(ofA[0]["nickname"], "Bob");
    // The other side of the first pair, which the setting names only from usr_a.
    EXPECT_EQ(devFriendshipIds(friendsOf("usr_b"), "id"), QStringList{QStringLiteral("usr_a")});

    // The row of usr_a towards usr_b is changed behind the routes. The restart applies the setting
    // again, and a friendship written anew would lose this remark.
    fixture.service().store().exec(
        QStringLiteral("UPDATE friendships SET remark = 'Bobby' WHERE user_id = 'usr_a' AND friend_id = 'usr_b'"));
    fixture.restart();
    EXPECT_EQ(friendsOf("usr_a")[0]["remark"], "Bobby") << "an existing friendship keeps its remark";
    EXPECT_EQ(fixture.get("/v1/friendships").status, 401);
}

}  // namespace
}  // namespace ostrel::test
