// The social graph on the stand-in service: user search, friend requests and friendships, and
// moments with comments and reactions, each seen only by the author's friends.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

class SocialService : public ::testing::Test {
protected:
    SocialService() {
        for (const char* name : {"Ada", "Bea", "Cy"}) {
            const QString id = service::createDevUser(fixture.service(), QString::fromLatin1(name)).userId;
            ids.append(id);
            auth.append(ServiceFixture::bearer(fixture.accessToken(id)));
        }
    }

    /// Ada asks Bea, Bea accepts.
    void befriendAdaAndBea() {
        fixture.post("/v1/friendships", Json{{"user_id", ids[1]}}, auth[0]);
        const QString request =
            fixture.get("/v1/friendships/requests/incoming", auth[1]).data()["requests"][0]["id"].get<QString>();
        ASSERT_EQ(fixture.post("/v1/friendships/requests/" + request + "/accept", Json(), auth[1]).code(), 0);
    }

    ServiceFixture fixture;
    QStringList ids;
    QList<ServiceFixture::Headers> auth;
};

TEST_F(SocialService, a_friend_request_is_listed_both_ways_and_accepted_once) {
    const HttpResult asked = fixture.post("/v1/friendships", Json{{"user_id", ids[1]}, {"greeting", "hi"}}, auth[0]);
    ASSERT_EQ(asked.code(), 0) << asked.body.toStdString();
    const Json incoming = fixture.get("/v1/friendships/requests/incoming", auth[1]).data()["requests"];
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0]["from_user_id"].get<QString>(), ids[0]);
    EXPECT_EQ(incoming[0]["greeting"], "hi");
    EXPECT_EQ(incoming[0]["status"], "pending");
    EXPECT_EQ(incoming[0]["peer"]["nickname"], "Ada");
    EXPECT_EQ(fixture.get("/v1/friendships/requests/outgoing", auth[0]).data()["requests"][0]["id"], incoming[0]["id"]);
    EXPECT_EQ(fixture.get("/v1/friendships/requests/sideways", auth[0]).status, 400);

    const QString path = "/v1/friendships/requests/" + incoming[0]["id"].get<QString>();
    EXPECT_EQ(fixture.post(path + "/accept", Json(), auth[0]).code(), 404) << "only the recipient answers";
    EXPECT_EQ(fixture.post(path + "/accept", Json(), auth[1]).data()["request"]["status"], "accepted");
    EXPECT_EQ(fixture.post(path + "/reject", Json(), auth[1]).status, 409);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["nickname"], "Bea");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[1]).data()["friends"][0]["id"].get<QString>(), ids[0]);
    EXPECT_EQ(fixture.post("/v1/friendships", Json{{"user_id", ids[0]}}, auth[1]).status, 409) << "already friends";

    EXPECT_EQ(fixture.request("DELETE", "/v1/friendships/" + ids[0], {}, auth[1]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"].size(), 0u);
}

TEST_F(SocialService, a_remark_is_the_callers_own_name_for_a_friend) {
    befriendAdaAndBea();
    const QString remarkOfBea = "/v1/friendships/" + ids[1] + "/remark";
    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", "  Sister "}}), auth[0]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["remark"], "Sister");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[1]).data()["friends"][0]["remark"], "") << "only the caller's name";

    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", std::string(61, 'x')}}), auth[0]).status, 400);
    EXPECT_EQ(fixture.request("PUT", "/v1/friendships/" + ids[2] + "/remark", dumpJson(Json{{"remark", "Cy"}}), auth[0]).code(), 404)
        << "not a friend";
    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", ""}}), auth[0]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["remark"], "");
}

TEST_F(SocialService, crossing_requests_make_friends_and_a_rejection_makes_none) {
    fixture.post("/v1/friendships", Json{{"user_id", ids[1]}}, auth[0]);
    const HttpResult crossing = fixture.post("/v1/friendships", Json{{"user_id", ids[0]}}, auth[1]);
    EXPECT_EQ(crossing.data()["request"]["status"], "accepted");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"].size(), 1u);

    fixture.post("/v1/friendships", Json{{"user_id", ids[2]}}, auth[0]);
    const QString request = fixture.get("/v1/friendships/requests/incoming", auth[2]).data()["requests"][0]["id"].get<QString>();
    EXPECT_EQ(fixture.post("/v1/friendships/requests/" + request + "/reject", Json(), auth[2]).data()["request"]["status"],
              "rejected");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[2]).data()["friends"].size(), 0u);
    EXPECT_EQ(fixture.post("/v1/friendships", Json{{"user_id", "usr_nobody"}}, auth[0]).code(), 404);
}

TEST_F(SocialService, moments_are_seen_commented_and_reacted_to_by_friends_only) {
    befriendAdaAndBea();
    const HttpResult published =
        fixture.post("/v1/moments", Json{{"text", "Sunny"}, {"images", {"https://x/1.png", "https://x/2.png"}}}, auth[0]);
    ASSERT_EQ(published.code(), 0) << published.body.toStdString();
    const QString moment = published.data()["moment"]["id"].get<QString>();
    const QString path = "/v1/moments/" + moment;

    EXPECT_EQ(fixture.get("/v1/moments", auth[1]).data()["moments"][0]["id"].get<QString>(), moment);
    EXPECT_EQ(fixture.get("/v1/moments", auth[2]).data()["moments"].size(), 0u);
    EXPECT_EQ(fixture.get(path, auth[2]).code(), 404);
    EXPECT_EQ(fixture.post(path + "/comments", Json{{"text", "hi"}}, auth[2]).code(), 404);

    const QString first = fixture.post(path + "/comments", Json{{"text", "Nice"}}, auth[1]).data()["comment"]["id"].get<QString>();
    const HttpResult reply = fixture.post(path + "/comments", Json{{"text", "Thanks"}, {"reply_to_comment_id", first}}, auth[0]);
    EXPECT_EQ(reply.data()["comment"]["reply_to_comment_id"].get<QString>(), first);
    EXPECT_EQ(fixture.post(path + "/comments", Json{{"text", "?"}, {"reply_to_comment_id", "mco_none"}}, auth[0]).status, 400);
    fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[1]);
    fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[1]);
    const Json reactions = fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[0]).data()["reactions"];
    EXPECT_EQ(reactions, (Json::array({Json{{"emoji", "👍"}, {"count", 2}, {"reacted_by_me", true}}})));

    const Json read = fixture.get(path, auth[1]).data()["moment"];
    EXPECT_EQ(read["comments_total"], 2);
    EXPECT_EQ(read["images"].size(), 2u);
    EXPECT_EQ(read["comments"][0]["text"], "Nice");
    EXPECT_EQ(fixture.request("DELETE", path + "/comments/" + first, {}, auth[2]).code(), 404);
    EXPECT_EQ(fixture.request("DELETE", path + "/comments/" + first, {}, auth[0]).code(), 0) << "the moment's author";
    EXPECT_EQ(fixture.request("DELETE", path, {}, auth[1]).status, 403);
    EXPECT_EQ(fixture.request("DELETE", path, {}, auth[0]).code(), 0);
    EXPECT_EQ(fixture.get(path, auth[0]).code(), 404);
    EXPECT_EQ(fixture.post("/v1/moments", Json{{"text", " "}}, auth[0]).status, 400);
}

TEST_F(SocialService, user_search_matches_names_and_exact_ids_but_never_the_caller) {
    const QString percent = service::createDevUser(fixture.service(), QStringLiteral("100% Ada")).userId;
    struct Case {
        QString query;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"ada", {ids[0], percent}},
        {"%", {percent}},
        {"_", {}},
        {ids[2], {ids[2]}},
        {"bea", {}},
    };
    for (const Case& c : cases) {
        const HttpResult found = fixture.get(QStringLiteral("/v1/users/search?q=%1&limit=10").arg(QString::fromLatin1(QUrl::toPercentEncoding(c.query))), auth[1]);
        ASSERT_EQ(found.code(), 0) << found.body.toStdString();
        QStringList got;
        const Json data = found.data();
        for (const Json& user : data["users"]) got.append(user["id"].get<QString>());
        std::sort(got.begin(), got.end());
        QStringList expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.query.toStdString();
    }
    EXPECT_EQ(fixture.get("/v1/users/search?q=", auth[1]).status, 400);
    EXPECT_EQ(fixture.get("/v1/users/search?q=a&limit=0", auth[1]).status, 400);
}

}  // namespace
}  // namespace ostrel::test
