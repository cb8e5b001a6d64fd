// The social graph on the stand-in service: user search, friend requests and friendships, and
// moments with comments and reactions, each seen only by the author's friends.
#include "service/accounts/dev_accounts.h"
#include "service/service.h"
#include "service/store/service_store.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// `ids` and `auth` run in parallel: index 0 is Ada, 1 is Bea and 2 is Cy, and the `who` arguments
// in the tests use the same numbers. Nobody is friends at the start, so a test that needs a
// friendship makes it first.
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
        // The request's id is read from Bea's incoming list, since she is the one who has to
        // answer it. A failed ASSERT below leaves only this helper and not the calling test.
        const QString request =
            fixture.get("/v1/friendships/requests/incoming", auth[1]).data()["requests"][0]["id"].get<QString>();
        ASSERT_EQ(fixture.post("/v1/friendships/requests/" + request + "/accept", Json(), auth[1]).code(), 0);
    }

    ServiceFixture fixture;
    QStringList ids;
    QList<ServiceFixture::Headers> auth;
};

// Follows one request through its whole life: asked, seen from both ends, accepted, refused a
// second answer, and finally the friendship removed.
TEST_F(SocialService, a_friend_request_is_listed_both_ways_and_accepted_once) {
    const HttpResult asked = fixture.post("/v1/friendships", Json{{"user_id", ids[1]}, {"greeting", "hi"}}, auth[0]);
    ASSERT_EQ(asked.code(), 0) << asked.body.toStdString();
    const Json incoming = fixture.get("/v1/friendships/requests/incoming", auth[1]).data()["requests"];
    ASSERT_EQ(incoming.size(), 1u);
    EXPECT_EQ(incoming[0]["from_user_id"].get<QString>(), ids[0]);
    EXPECT_EQ(incoming[0]["greeting"], "hi");
    EXPECT_EQ(incoming[0]["status"], "pending");
    EXPECT_EQ(incoming[0]["peer"]["nickname"], "Ada");
    // Both lists show the same request under the same id, once from each end.
    EXPECT_EQ(fixture.get("/v1/friendships/requests/outgoing", auth[0]).data()["requests"][0]["id"], incoming[0]["id"]);
    // Only the two known directions are served; any other word there is a bad request and not an
    // empty list.
    EXPECT_EQ(fixture.get("/v1/friendships/requests/sideways", auth[0]).status, 400);

    const QString path = "/v1/friendships/requests/" + incoming[0]["id"].get<QString>();
    // Ada sent the request herself, and to her the accept route answers as if it did not exist.
    EXPECT_EQ(fixture.post(path + "/accept", Json(), auth[0]).code(), 404) << "only the recipient answers";
    EXPECT_EQ(fixture.post(path + "/accept", Json(), auth[1]).data()["request"]["status"], "accepted");
    // Once accepted, the request cannot be turned into a rejection; the conflict leaves the
    // friendship in place, as the next two reads show.
    EXPECT_EQ(fixture.post(path + "/reject", Json(), auth[1]).status, 409);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["nickname"], "Bea");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[1]).data()["friends"][0]["id"].get<QString>(), ids[0]);
    EXPECT_EQ(fixture.post("/v1/friendships", Json{{"user_id", ids[0]}}, auth[1]).status, 409) << "already friends";

    // Bea removes Ada, and it is Ada's list that is then checked: a friendship ends for both sides
    // at once.
    EXPECT_EQ(fixture.request("DELETE", "/v1/friendships/" + ids[0], {}, auth[1]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"].size(), 0u);
}

TEST_F(SocialService, a_remark_is_the_callers_own_name_for_a_friend) {
    befriendAdaAndBea();
    const QString remarkOfBea = "/v1/friendships/" + ids[1] + "/remark";
    // Spaces around the remark are trimmed, so "  Sister " is stored as "Sister".
    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", "  Sister "}}), auth[0]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["remark"], "Sister");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[1]).data()["friends"][0]["remark"], "") << "only the caller's name";

    // 61 characters are one case past what is accepted, and the remark is refused instead of being
    // cut.
    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", std::string(61, 'x')}}), auth[0]).status, 400);
    // Cy has an account, so the 404 comes from the missing friendship and not from an unknown
    // user.
    EXPECT_EQ(fixture.request("PUT", "/v1/friendships/" + ids[2] + "/remark", dumpJson(Json{{"remark", "Cy"}}), auth[0]).code(), 404)
        << "not a friend";
    // An empty remark is valid and clears the stored one; there is no separate delete.
    EXPECT_EQ(fixture.request("PUT", remarkOfBea, dumpJson(Json{{"remark", ""}}), auth[0]).code(), 0);
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"][0]["remark"], "");
}

TEST_F(SocialService, crossing_requests_make_friends_and_a_rejection_makes_none) {
    fixture.post("/v1/friendships", Json{{"user_id", ids[1]}}, auth[0]);
    // Bea asks Ada while Ada's request to her is still open. The service takes this as a yes and
    // returns the request as already accepted, with no accept call needed.
    const HttpResult crossing = fixture.post("/v1/friendships", Json{{"user_id", ids[0]}}, auth[1]);
    EXPECT_EQ(crossing.data()["request"]["status"], "accepted");
    // Two requests make one friendship, so Bea is listed once.
    EXPECT_EQ(fixture.get("/v1/friendships", auth[0]).data()["friends"].size(), 1u);

    fixture.post("/v1/friendships", Json{{"user_id", ids[2]}}, auth[0]);
    const QString request = fixture.get("/v1/friendships/requests/incoming", auth[2]).data()["requests"][0]["id"].get<QString>();
    EXPECT_EQ(fixture.post("/v1/friendships/requests/" + request + "/reject", Json(), auth[2]).data()["request"]["status"],
              "rejected");
    EXPECT_EQ(fixture.get("/v1/friendships", auth[2]).data()["friends"].size(), 0u);
    // Asking an account that does not exist is refused, so no request can wait for nobody.
    EXPECT_EQ(fixture.post("/v1/friendships", Json{{"user_id", "usr_nobody"}}, auth[0]).code(), 404);
}

// Ada publishes, Bea is her friend and Cy is a stranger; each route is tried from the side that
// may use it and from one that may not.
TEST_F(SocialService, moments_are_seen_commented_and_reacted_to_by_friends_only) {
    befriendAdaAndBea();
    const HttpResult published =
        fixture.post("/v1/moments", Json{{"text", "Sunny"}, {"images", {"https://x/1.png", "https://x/2.png"}}}, auth[0]);
    ASSERT_EQ(published.code(), 0) << published.body.toStdString();
    const QString moment = published.data()["moment"]["id"].get<QString>();
    const QString path = "/v1/moments/" + moment;

    EXPECT_EQ(fixture.get("/v1/moments", auth[1]).data()["moments"][0]["id"].get<QString>(), moment);
    EXPECT_EQ(fixture.get("/v1/moments", auth[2]).data()["moments"].size(), 0u);
    // Cy gets the same 404 that a deleted moment gives further down, so the answer does not tell
    // him that the moment exists.
    EXPECT_EQ(fixture.get(path, auth[2]).code(), 404);
    EXPECT_EQ(fixture.post(path + "/comments", Json{{"text", "hi"}}, auth[2]).code(), 404);

    const QString first = fixture.post(path + "/comments", Json{{"text", "Nice"}}, auth[1]).data()["comment"]["id"].get<QString>();
    const HttpResult reply = fixture.post(path + "/comments", Json{{"text", "Thanks"}, {"reply_to_comment_id", first}}, auth[0]);
    EXPECT_EQ(reply.data()["comment"]["reply_to_comment_id"].get<QString>(), first);
    // A reply has to point at an existing comment; otherwise the whole comment is refused and not
    // stored as a plain one.
    EXPECT_EQ(fixture.post(path + "/comments", Json{{"text", "?"}, {"reply_to_comment_id", "mco_none"}}, auth[0]).status, 400);
    // Posting the same emoji again takes it back. Bea's two posts bring the count to 1 and back to
    // 0, and Ada's then makes it 1, seen from Ada's side, hence "mine".
    fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[1]);
    fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[1]);
    const Json reactions = fixture.post(path + "/reactions", Json{{"emoji", "👍"}}, auth[0]).data()["reactions"];
    EXPECT_EQ(reactions, (Json::array({Json{{"emoji", "👍"}, {"count", 1}, {"mine", true}, {"reacted_by_me", true}}})))
        << "Bea's second reaction took her first back";

    const Json read = fixture.get(path, auth[1]).data()["moment"];
    // Only "Nice" and "Thanks" count; Cy's comment and the one with the unknown reply target left
    // nothing behind.
    EXPECT_EQ(read["comments_total"], 2);
    EXPECT_EQ(read["images"].size(), 2u);
    EXPECT_EQ(read["comments"][0]["text"], "Nice");
    // Cy cannot see the moment, so he gets 404. Ada did not write the comment but may remove it,
    // because it stands under her moment.
    EXPECT_EQ(fixture.request("DELETE", path + "/comments/" + first, {}, auth[2]).code(), 404);
    EXPECT_EQ(fixture.request("DELETE", path + "/comments/" + first, {}, auth[0]).code(), 0) << "the moment's author";
    // Bea may see the moment, so she is told 403 and not 404: it exists, but only its author
    // deletes it.
    EXPECT_EQ(fixture.request("DELETE", path, {}, auth[1]).status, 403);
    EXPECT_EQ(fixture.request("DELETE", path, {}, auth[0]).code(), 0);
    EXPECT_EQ(fixture.get(path, auth[0]).code(), 404);
    // Text of spaces alone counts as empty, and with no images or files beside it there is nothing
    // to publish.
    EXPECT_EQ(fixture.post("/v1/moments", Json{{"text", " "}}, auth[0]).status, 400);
}

TEST_F(SocialService, a_blocked_friends_moments_leave_the_blockers_feed_until_unblocked) {
    befriendAdaAndBea();
    const QString moment = fixture.post("/v1/moments", Json{{"text", "Sunny"}}, auth[0]).data()["moment"]["id"].get<QString>();
    const auto feedSize = [&](int who) { return fixture.get("/v1/moments", auth[who]).data()["moments"].size(); };
    // The starting point matters: the empty feed after the block means something only if the
    // moment was there before it.
    ASSERT_EQ(feedSize(1), 1u);

    ASSERT_EQ(fixture.post("/v1/blocks", Json{{"add", {ids[0]}}}, auth[1]).code(), 0);
    EXPECT_EQ(feedSize(1), 0u) << "Bea blocked Ada";
    // The block covers a direct read by id as well as the feed, so a remembered id does not get
    // round it.
    EXPECT_EQ(fixture.get("/v1/moments/" + moment, auth[1]).code(), 404);
    EXPECT_EQ(feedSize(0), 1u) << "Ada still sees her own";

    // The moment returns without a new friend request, so blocking hides a friend's moments but
    // does not end the friendship.
    ASSERT_EQ(fixture.post("/v1/blocks", Json{{"remove", {ids[0]}}}, auth[1]).code(), 0);
    EXPECT_EQ(feedSize(1), 1u);
}

TEST_F(SocialService, moments_page_by_number_and_carry_their_comments_and_files) {
    befriendAdaAndBea();
    QStringList numbers;
    // Authors alternate: Ada posts the 1st, 3rd and 5th moment and Bea the 2nd and 4th. The first
    // one has a file and no text, which is enough to publish.
    for (int i = 0; i < 5; ++i) {
        const Json body = i == 0 ? Json{{"files", {Json{{"url", "uploads/r.pdf"}, {"name", "r.pdf"}, {"size", 12}}}}}
                                 : Json{{"text", "n" + std::to_string(i)}};
        const HttpResult posted = fixture.post("/v1/moments", body, auth[i % 2]);
        ASSERT_EQ(posted.code(), 0) << posted.body.toStdString();
        numbers.append(posted.data()["moment"]["id"].get<QString>());
    }
    // The extra parentheses are needed: the preprocessor does not respect braces, and would
    // otherwise split the list's commas into further macro arguments.
    EXPECT_EQ(numbers, (QStringList{"1", "2", "3", "4", "5"})) << "decimal numbers, one sequence for all authors";

    // Reads as Bea, who sees her own moments and Ada's, so the pages run over all five. The inner
    // `ids` hides the fixture's list of accounts.
    const auto page = [&](const QString& query) {
        QStringList ids;
        const Json moments = fixture.get("/v1/moments" + query, auth[1]).data()["moments"];
        for (const Json& m : moments) ids.append(m["id"].get<QString>());
        return ids;
    };
    // Pages run newest first and `before` excludes its own number. After 5 and 4 the next page
    // asks for before=4 and gets 3 and 2, so passing on the last id seen neither repeats nor skips
    // a moment.
    EXPECT_EQ(page("?limit=2"), (QStringList{"5", "4"}));
    EXPECT_EQ(page("?limit=2&before=4"), (QStringList{"3", "2"}));
    EXPECT_EQ(page("?limit=50&before=2"), (QStringList{"1"}));
    EXPECT_EQ(fixture.get("/v1/moments?before=abc", auth[1]).status, 400);
    // 51 is refused and not lowered to the limit; 50, used above, is still accepted.
    EXPECT_EQ(fixture.get("/v1/moments?limit=51", auth[1]).status, 400);

    // before=2 leaves only moment 1, the one posted with a file. The post gave no "mime", so the
    // service filled in the general binary type.
    const Json first = fixture.get("/v1/moments?before=2", auth[1]).data()["moments"][0];
    EXPECT_EQ(first["files"], (Json::array({Json{{"url", "uploads/r.pdf"}, {"name", "r.pdf"}, {"size", 12},
                                                 {"mime", "application/octet-stream"}}})));
    // A file needs its url; a name alone does not make an attachment.
    EXPECT_EQ(fixture.post("/v1/moments", Json{{"files", {Json{{"name", "no url"}}}}}, auth[0]).status, 400);

    // Signals are queued per known device, and no socket connects in this test, so the device rows
    // are written straight into the store. They have to exist before the comments are posted.
    for (const QString& id : {ids[0], ids[1]})
        fixture.service().store().exec(QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at)"
                                                      " VALUES (?, ?, 0, 0)"),
                                       QVariantList{id, QString(QStringLiteral("dev_") + id)});
    // numbers[4] is moment "5", posted by Ada, so Bea's comment is on someone else's moment and
    // Ada's reply is under her own.
    const QString comments = "/v1/moments/" + numbers[4] + "/comments";
    const Json c1 = fixture.post(comments, Json{{"text", "a"}}, auth[1]).data()["comment"];
    // The reply target is sent as a number here, while ids come back as strings; both forms have
    // to lead to the same comment.
    const Json c2 = fixture.post(comments, Json{{"text", "b"}, {"reply_to_comment_id", c1["id"].get<QString>().toLongLong()}},
                                 auth[0]).data()["comment"];
    EXPECT_EQ(c2["reply_to_comment_id"], c1["id"]) << "a numeric reply target";
    EXPECT_EQ(c2["reply_to_author_id"].get<QString>(), ids[1]);
    // The feed itself carries the comments along with their total, so a reader need not fetch each
    // moment separately.
    const Json newest = fixture.get("/v1/moments?limit=1", auth[0]).data()["moments"][0];
    EXPECT_EQ(newest["comments_total"], 2);
    ASSERT_EQ(newest["comments"].size(), 2u);
    EXPECT_EQ(newest["comments"][0]["text"], "a") << "oldest first";

    // The moment's author hears of the comment, the replied-to author of the reply; nobody of
    // their own comment.
    const auto signals = [&](const QString& userId) {
        QStringList types;
        // Reads the stored queue without removing anything, so each later call returns the earlier
        // signals again with the new ones after them.
        for (const QVariantMap& row : fixture.service().store().query(
                 QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? AND event = 'notify.signal' ORDER BY seq"),
                 QVariantList{userId})) {
            const Json frame = parseJson(row.value(QStringLiteral("frame")).toString().toUtf8()).value_or(Json());
            types.append(jsonString(frame.value("payload", Json::object()), "type") + "@" +
                         jsonString(frame.value("payload", Json::object()), "entity_id"));
        }
        return types;
    };
    // The id after "@" is the moment's and not the comment's, which is why all the signals in this
    // test end in the same number.
    EXPECT_EQ(signals(ids[0]), QStringList{"moment.comment.created@" + numbers[4]});
    EXPECT_EQ(signals(ids[1]), QStringList{"moment.comment.replied@" + numbers[4]});

    // A comment taken back reaches the moment's author as new ones do; one the author removes
    // reaches its writer.
    EXPECT_EQ(fixture.request("DELETE", comments + "/" + c1["id"].get<QString>(), {}, auth[1]).code(), 0);
    EXPECT_EQ(signals(ids[0]), (QStringList{"moment.comment.created@" + numbers[4], "moment.comment.deleted@" + numbers[4]}));
    // This comment is Bea's and Ada removes it, the reverse of the case before, so the deletion
    // signal now has to show up in Bea's queue.
    const QString c3 = fixture.post(comments, Json{{"text", "c"}}, auth[1]).data()["comment"]["id"].get<QString>();
    EXPECT_EQ(fixture.request("DELETE", comments + "/" + c3, {}, auth[0]).code(), 0);
    EXPECT_EQ(signals(ids[1]), (QStringList{"moment.comment.replied@" + numbers[4], "moment.comment.deleted@" + numbers[4]}));
}

TEST_F(SocialService, a_heart_toggles_and_hidden_authors_are_kept_per_user_in_order) {
    befriendAdaAndBea();
    const QString moment = fixture.post("/v1/moments", Json{{"text", "x"}}, auth[0]).data()["moment"]["id"].get<QString>();
    const QString reactions = "/v1/moments/" + moment + "/reactions";
    // The returned list is written for the caller: the count is shared by all, while "mine"
    // depends on who asked.
    const auto heart = [&](int who) { return fixture.post(reactions, Json{{"emoji", "heart"}}, auth[who]).data()["reactions"]; };
    EXPECT_EQ(heart(1), (Json::array({Json{{"emoji", "heart"}, {"count", 1}, {"mine", true}, {"reacted_by_me", true}}})));
    EXPECT_EQ(heart(0)[0]["count"], 2);
    // Bea 1, Ada 2, Bea again 1: the heart that remains is Ada's, so for Bea the count is 1 and
    // "mine" is false.
    EXPECT_EQ(heart(1), (Json::array({Json{{"emoji", "heart"}, {"count", 1}, {"mine", false}, {"reacted_by_me", false}}})));

    const QString ignored = "/v1/moments/ignored-authors";
    EXPECT_EQ(fixture.get(ignored, auth[1]).data()["ids"], Json::array());
    fixture.post(ignored, Json{{"add", {ids[2]}}}, auth[1]);
    // Cy was added first. Adding Ada and Cy together appends only Ada, and Cy keeps his place
    // instead of moving to the end.
    EXPECT_EQ(fixture.post(ignored, Json{{"add", {ids[0], ids[2]}}}, auth[1]).data()["ids"], (Json{ids[2], ids[0]}))
        << "in the order added, each once";
    EXPECT_EQ(fixture.post(ignored, Json{{"remove", {ids[2]}}}, auth[1]).data()["ids"], Json{ids[0]});
    EXPECT_EQ(fixture.get(ignored, auth[0]).data()["ids"], Json::array()) << "another user's list";
    // "add" has to be a list; a single string is refused and not taken as one id.
    EXPECT_EQ(fixture.post(ignored, Json{{"add", "x"}}, auth[1]).status, 400);
}

TEST_F(SocialService, user_search_matches_names_and_exact_ids_but_never_the_caller) {
    // A name with a percent sign lets the cases tell a literal "%" from a wildcard.
    const QString percent = service::createDevUser(fixture.service(), QStringLiteral("100% Ada")).userId;
    struct Case {
        QString query;
        QStringList expected;
    };
    // Bea searches. "ada" ignores case and matches inside a name, so it finds two accounts. "%"
    // finds only the name that contains it and "_" finds none, where SQL wildcards would have
    // matched every name. Cy is found by his full id, and "bea" finds nobody because the caller is
    // left out.
    const QList<Case> cases = {
        {"ada", {ids[0], percent}},
        {"%", {percent}},
        {"_", {}},
        {ids[2], {ids[2]}},
        {"bea", {}},
    };
    for (const Case& c : cases) {
        // The query has to be percent-encoded: a bare "%" in the address would be read as the
        // start of an escape.
        const HttpResult found = fixture.get(QStringLiteral("/v1/users/search?q=%1&limit=10").arg(QString::fromLatin1(QUrl::toPercentEncoding(c.query))), auth[1]);
        ASSERT_EQ(found.code(), 0) << found.body.toStdString();
        QStringList got;
        const Json data = found.data();
        for (const Json& user : data["users"]) got.append(user["id"].get<QString>());
        // Both sides are sorted because the ids' order is not known beforehand; the test claims
        // nothing about the order of results.
        std::sort(got.begin(), got.end());
        QStringList expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.query.toStdString();
    }
    // An empty query is an error and not a way to list everyone, and a limit of 0 is refused as
    // well.
    EXPECT_EQ(fixture.get("/v1/users/search?q=", auth[1]).status, 400);
    EXPECT_EQ(fixture.get("/v1/users/search?q=a&limit=0", auth[1]).status, 400);
}

/// The "notify.signal" frames queued for `userId`, as "type@entity_id", oldest first.
QStringList queuedFriendSignals(ServiceFixture& fixture, const QString& userId) {
    // Nothing is taken off the queue, so the result is the user's whole history in this test, and
    // the expected lists have to name every signal from the start.
    QStringList types;
    for (const QVariantMap& row : fixture.service().store().query(
             QStringLiteral("SELECT frame FROM ws_queue WHERE user_id = ? AND event = 'notify.signal' ORDER BY seq"),
             QVariantList{userId})) {
        const Json frame = parseJson(row.value(QStringLiteral("frame")).toString().toUtf8()).value_or(Json());
        const Json payload = frame.value("payload", Json::object());
        types.append(jsonString(payload, "type") + "@" + jsonString(payload, "entity_id"));
    }
    return types;
}

TEST_F(SocialService, answered_requests_leave_both_lists_and_each_side_hears_of_the_change) {
    const auto incoming = [&](int who) { return fixture.get("/v1/friendships/requests/incoming", auth[who]).data()["requests"]; };
    const auto outgoing = [&](int who) { return fixture.get("/v1/friendships/requests/outgoing", auth[who]).data()["requests"]; };
    // Each of them has a device the signals are queued for.
    for (const QString& id : ids)
        fixture.service().store().exec(QStringLiteral("INSERT INTO ws_devices (user_id, device_id, first_seen_at, last_seen_at)"
                                                      " VALUES (?, ?, 0, 0)"),
                                       QVariantList{id, QString(QStringLiteral("dev_") + id)});

    // Ada asks Bea, who accepts; Ada asks Cy, who refuses.
    fixture.post("/v1/friendships", Json{{"user_id", ids[1]}}, auth[0]);
    fixture.post("/v1/friendships", Json{{"user_id", ids[2]}}, auth[0]);
    // Both requests are open at this point, which gives the empty list after the answers its
    // meaning.
    EXPECT_EQ(outgoing(0).size(), 2u);
    // Bea and Cy have one incoming request each, so the first entry is Ada's. The ids are taken
    // now because answered requests leave these lists.
    const QString toBea = incoming(1)[0]["id"].get<QString>();
    const QString toCy = incoming(2)[0]["id"].get<QString>();
    ASSERT_EQ(fixture.post("/v1/friendships/requests/" + toBea + "/accept", Json(), auth[1]).code(), 0);
    ASSERT_EQ(fixture.post("/v1/friendships/requests/" + toCy + "/reject", Json(), auth[2]).code(), 0);
    EXPECT_EQ(incoming(1).size(), 0u) << "an accepted request is no longer new";
    EXPECT_EQ(incoming(2).size(), 0u);
    EXPECT_EQ(outgoing(0).size(), 0u) << "nor sent, once answered either way";

    // Bea removes Ada; Cy and Ada then ask each other, which makes them friends at once.
    ASSERT_EQ(fixture.request("DELETE", "/v1/friendships/" + ids[0], {}, auth[1]).code(), 0);
    // Cy refused Ada earlier, and neither that nor the answered request stops a new one. His
    // request is the open one here, so Ada's that follows crosses it and is taken as acceptance.
    fixture.post("/v1/friendships", Json{{"user_id", ids[0]}}, auth[2]);
    fixture.post("/v1/friendships", Json{{"user_id", ids[2]}}, auth[0]);

    // In order: Bea accepted, Bea removed her, Cy asked, and the crossing request made them
    // friends. Cy's refusal came between the first two and left no entry.
    EXPECT_EQ(queuedFriendSignals(fixture, ids[0]),
              (QStringList{"friend.added@" + ids[1], "friend.removed@" + ids[1], "friend.request@" + ids[2],
                           "friend.added@" + ids[2]}));
    // Bea ended the friendship herself, so she gets no "friend.removed"; only the other side is
    // told.
    EXPECT_EQ(queuedFriendSignals(fixture, ids[1]), (QStringList{"friend.request@" + ids[0], "friend.added@" + ids[0]}));
    EXPECT_EQ(queuedFriendSignals(fixture, ids[2]),
              (QStringList{"friend.request@" + ids[0], "friend.added@" + ids[0]}))
        << "a refusal tells the asker nothing, and a crossing request is no new request";
}

TEST_F(SocialService, a_scanned_code_resolves_to_a_profile_an_invitation_a_desktop_sign_in_or_text) {
    befriendAdaAndBea();
    // The session is opened without a platform and without signing in, as a desktop would before
    // anyone is known to it.
    const QString sessionCode = fixture.post("/v1/auth/qr/sessions", Json::object(), {}).data()["code"].get<QString>();
    // `expected` is the whole of the answer's data, so an extra or missing field fails the case
    // too.
    struct Case {
        const char* name;
        QString content;
        Json expected;
    } cases[] = {
        {"a friend's user link", "ostrel://u/" + ids[1],
         Json{{"type", "action"}, {"action", "open_user_profile"}, {"payload", {{"user_id", ids[1]}}}}},
        {"a stranger's share address", "https://site.example/u/" + ids[2],
         Json{{"type", "action"}, {"action", "open_add_contact"}, {"payload", {{"user_id", ids[2]}}}}},
        {"an unknown account", "ostrel://u/usr_nobody", Json{{"type", "text"}, {"raw", "ostrel://u/usr_nobody"}}},
        {"one's own link", "ostrel://u/" + ids[0], Json{{"type", "text"}, {"raw", QString("ostrel://u/" + ids[0])}}},
        {"a web page", "https://example.org/page", Json{{"type", "text"}, {"raw", "https://example.org/page"}}},
        {"plain words", "hello there", Json{{"type", "text"}, {"raw", "hello there"}}},
        {"an unknown sign-in code", "ostrel://qr-login?code=nope",
         Json{{"type", "text"}, {"raw", "ostrel://qr-login?code=nope"}}},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure in this round, including one from the ASSERT that
        // ends the test.
        SCOPED_TRACE(c.name);
        const HttpResult answer = fixture.post("/v1/qr/resolve", Json{{"content", c.content}}, auth[0]);
        ASSERT_EQ(answer.code(), 0) << answer.body.toStdString();
        EXPECT_EQ(answer.data(), c.expected);
    }

    // Kept out of the table because the session's qr_id is not known beforehand; it can only be
    // checked for being present.
    const Json login =
        fixture.post("/v1/qr/resolve", Json{{"content", QString("ostrel://qr-login?code=" + sessionCode)}}, auth[0]).data();
    EXPECT_EQ(login["action"], "confirm_desktop_login");
    EXPECT_FALSE(login["payload"]["qr_id"].get<QString>().isEmpty());
    // No platform was given when the session was opened, and the phone is shown "desktop" in its
    // place.
    EXPECT_EQ(login["payload"]["platform"], "desktop");
    EXPECT_EQ(fixture.post("/v1/qr/resolve", Json{{"content", "x"}}, {}).status, 401) << "signed-in callers only";
}

TEST_F(SocialService, an_agents_moments_reach_its_owner_and_the_owners_friends_as_its_audience_says) {
    befriendAdaAndBea();
    // Bea's agent, allowed to post; Ada is Bea's friend, Cy is nobody's.
    const service::DevAccount agent = service::createDevAgent(fixture.service(), ids[1], QStringLiteral("Scout"));
    // The column holds JSON text, so the inner quotes are part of the value: it is the JSON string
    // "allow" and not a bare word.
    fixture.service().store().exec(QStringLiteral("INSERT INTO agent_permissions (agent_user_id, key, value_json)"
                                                  " VALUES (?, 'moment.publish', '\"allow\"')"),
                                   {agent.userId});
    // The agent posts with a token of its own, so the moment belongs to the agent and not to Bea.
    const auto agentAuth = ServiceFixture::bearer(fixture.accessToken(agent.userId));
    const HttpResult published = fixture.post("/v1/moments", Json{{"text", "Found a trail"}}, agentAuth);
    ASSERT_EQ(published.code(), 0) << published.body.toStdString();
    const QString path = "/v1/moments/" + published.data()["moment"]["id"].get<QString>();
    const auto feedSize = [&](int who) { return fixture.get("/v1/moments", auth[who]).data()["moments"].size(); };

    EXPECT_EQ(feedSize(1), 1u) << "the owner";
    // No visibility row exists yet, so this is the default at work: Ada is friends with Bea and
    // not with the agent, and still sees its moment.
    EXPECT_EQ(feedSize(0), 1u) << "the owner's friend, under the default audience";
    EXPECT_EQ(fixture.get(path, auth[0]).code(), 0);
    EXPECT_EQ(feedSize(2), 0u) << "a stranger to both";
    EXPECT_EQ(fixture.get(path, auth[2]).code(), 404);

    // The row is added after the moment was published and still changes who sees it, so the
    // audience is worked out on reading and not fixed when posting.
    fixture.service().store().exec(QStringLiteral("INSERT INTO agent_permissions (agent_user_id, key, value_json)"
                                                  " VALUES (?, 'moment.visibility', '[\"owner\"]')"),
                                   {agent.userId});
    EXPECT_EQ(feedSize(0), 0u) << "an audience of the owner alone leaves the friends out";
    EXPECT_EQ(fixture.get(path, auth[0]).code(), 404);
    // Narrowing the audience to the owner must not shut out Bea herself.
    EXPECT_EQ(feedSize(1), 1u);
}

TEST_F(SocialService, an_agent_profile_names_its_owner_and_platform) {
    const service::DevAccount agent = service::createDevAgent(fixture.service(), ids[2], QStringLiteral("Helper"));
    // The platform is written straight into the store, on the agent's row in the users table.
    fixture.service().store().exec(QStringLiteral("UPDATE users SET platform = 'desktop_host' WHERE id = ?"),
                                   {agent.userId});
    // Ada is a friend of neither Cy nor the agent here, so reading a profile needs no friendship.
    const Json profile = fixture.get("/v1/users/" + agent.userId, auth[0]).data();
    EXPECT_EQ(profile["owner_id"].get<QString>(), ids[2]);
    EXPECT_EQ(profile["platform"], "desktop_host");
    // An agent has two ids: the user id it is looked up by, and a separate agent id that the
    // profile also carries.
    EXPECT_EQ(profile["agent_id"].get<QString>(), agent.agentId);
    const Json person = fixture.get("/v1/users/" + ids[1], auth[0]).data();
    // For a person the field is present but empty, so a client can read it without first checking
    // that it exists.
    EXPECT_EQ(person["owner_id"], "");
}

}  // namespace
}  // namespace ostrel::test
