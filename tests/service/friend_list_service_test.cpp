// The stand-in service's friend list and incoming friend requests over HTTP, and the development
// setting that makes friendships at start.
#include "app/framework/json/json.h"
#include "service/accounts/dev_accounts.h"
#include "service/realtime/chat_directory.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Collects one text field of each entry in the order given, which lets the request test below
// check the sorting.
QStringList friendListServiceIds(const Json& list, const char* key) {
    QStringList ids;
    for (const Json& item : list) ids.append(item[key].get<QString>());
    return ids;
}

TEST(FriendListService, friendships_of_the_setting_are_mutual_and_survive_a_restart) {
    ServiceFixture fixture(ServiceFixture::Options{[](service::ServiceSettings& settings) {
        settings.devAccounts = *service::parseDevAccounts(QStringLiteral("usr_a=Alice,usr_b=Bob,usr_h=Helper@usr_a"));
        // Both sides of a pair must have an account in the setting above. usr_a is named first in
        // one pair and second in the other, and both friends must appear in its list.
        settings.devFriendships = *service::parseDirectChatPairs(QStringLiteral("usr_a:usr_b, usr_h:usr_a"));
    }});
    // The token is made anew for each call, so the same helper serves before and after the
    // restart.
    const auto friendsOf = [&](const char* userId) {
        const HttpResult answer =
            fixture.get("/v1/friendships", ServiceFixture::bearer(fixture.accessToken(QString::fromLatin1(userId))));
        EXPECT_EQ(answer.code(), 0);
        return answer.data()["friends"];
    };
    const Json ofA = friendsOf("usr_a");
    EXPECT_EQ(friendListServiceIds(ofA, "id"), (QStringList{QStringLiteral("usr_b"), QStringLiteral("usr_h")}));
    EXPECT_EQ(ofA[1]["type"], "agent");
    EXPECT_EQ(ofA[1]["owner_id"], "usr_a");
    EXPECT_EQ(ofA[0]["nickname"], "Bob");
    EXPECT_EQ(friendListServiceIds(friendsOf("usr_b"), "id"), QStringList{QStringLiteral("usr_a")});

    // Only one direction of the friendship gets the remark. Restarting runs the setting over
    // existing rows, which have to stay untouched.
    fixture.service().store().exec(
        QStringLiteral("UPDATE friendships SET remark = 'Bobby' WHERE user_id = 'usr_a' AND friend_id = 'usr_b'"));
    fixture.restart();
    EXPECT_EQ(friendsOf("usr_a")[0]["remark"], "Bobby") << "an existing friendship keeps its remark";
    EXPECT_EQ(fixture.get("/v1/friendships").status, 401);
}

TEST(FriendListService, incoming_requests_are_the_waiting_ones_sent_to_the_caller_newest_first) {
    ServiceFixture fixture(ServiceFixture::Options{[](service::ServiceSettings& settings) {
        settings.devAccounts = *service::parseDevAccounts(QStringLiteral("usr_a=Alice,usr_b=Bob,usr_c=Cleo"));
    }});
    // Two rows must be left out: frq_3 goes to usr_b, and frq_4 is the newest one for usr_a but
    // already rejected. What remains is frq_2 from 2000 and frq_1 from 1000, the newer first.
    struct Row {
        const char* id;
        const char* from;
        const char* to;
        const char* status;
        qint64 at;
    } rows[] = {
        {"frq_1", "usr_b", "usr_a", "pending", 1000},
        {"frq_2", "usr_c", "usr_a", "pending", 2000},
        {"frq_3", "usr_c", "usr_b", "pending", 3000},
        {"frq_4", "usr_b", "usr_a", "rejected", 4000},
    };
    // Written straight into the table, because the test needs chosen ids, states and times.
    for (const Row& r : rows)
        fixture.service().store().exec(
            QStringLiteral("INSERT INTO friend_requests (id, from_user_id, to_user_id, status, created_at, updated_at)"
                           " VALUES (?, ?, ?, ?, ?, ?)"),
            {QString::fromLatin1(r.id), QString::fromLatin1(r.from), QString::fromLatin1(r.to),
             QString::fromLatin1(r.status), r.at, r.at});
    const HttpResult answer = fixture.get("/v1/friendships/requests/incoming",
                                          ServiceFixture::bearer(fixture.accessToken(QStringLiteral("usr_a"))));
    const Json requests = answer.data()["requests"];
    EXPECT_EQ(friendListServiceIds(requests, "id"), (QStringList{QStringLiteral("frq_2"), QStringLiteral("frq_1")}));
    // The peer of an incoming request is its sender; frq_2 came from usr_c.
    EXPECT_EQ(requests[0]["peer"]["nickname"], "Cleo");
    // The stored time is in milliseconds since 1970, so 2000 becomes two seconds past midnight in
    // UTC.
    EXPECT_EQ(requests[0]["created_at"], "1970-01-01T00:00:02.000Z");
}

}  // namespace
}  // namespace ostrel::test
