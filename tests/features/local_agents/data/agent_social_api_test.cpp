// The agent's social client against canned answers: rows and their defaults, service times, the
// nickname batch, paths and bodies, and image uploads.
#include "app/core/models/format_exception.h"
#include "tests/features/local_agents/data/agent_api_test_env.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Expected rows are written out in full and compared whole, so a changed default fails here. Ids
// may arrive as numbers or text and become text: 42 gives "42".
TEST(AgentSocialRows, read_each_field_with_its_default) {
    // The override character U+202E goes along with the outer blanks, leaving the three letters.
    // The missing type falls back to "human"; a null nickname, as in the next row, reads as empty
    // text.
    EXPECT_EQ(agentUserRowFromJson(Json{{"id", 42}, {"nickname", " Ada\u202e "}}), (AgentUserRow{"42", "Ada", "human"}));
    EXPECT_EQ(agentUserRowFromJson(Json{{"id", "usr_b"}, {"nickname", nullptr}, {"type", "agent"}}),
              (AgentUserRow{"usr_b", "", "agent"}));
    EXPECT_EQ(agentFriendRowFromJson(Json{{"id", "usr_f"}, {"nickname", "Fay"}, {"bio", "hi"}}),
              (AgentFriendRow{"usr_f", "Fay", "human", "hi", "offline"}));
    EXPECT_EQ(agentFriendRequestRowFromJson(Json{{"id", 7}, {"from_user_id", "usr_a"}, {"to_user_id", 9},
                                                 {"peer", {{"nickname", "Peer"}}}}),
              (AgentFriendRequestRow{"7", "usr_a", "9", "", "pending", "Peer"}));
    // A peer of the wrong type costs only the nickname and the request itself is kept, unlike a
    // non-text greeting, which makes friendRequests throw further down.
    EXPECT_EQ(agentFriendRequestRowFromJson(Json{{"id", "frq_1"}, {"peer", "not an object"}, {"status", "accepted"}}),
              (AgentFriendRequestRow{"frq_1", "", "", "", "accepted", ""}));
    // Lists shrink to numbers: the three images give 3, and the reactions add up to 2 + 3 = 5,
    // where the empty object adds nothing and the stray "x" is passed over. A comments_total sent
    // as 4.0 still gives 4. created_at is in seconds here, hence the factor of 1000 in the row.
    EXPECT_EQ(agentMomentRowFromJson(Json{{"id", "mom_1"},
                                          {"author_id", "usr_a"},
                                          {"text", "Sunny"},
                                          {"images", {"a", "b", "c"}},
                                          {"comments_total", 4.0},
                                          {"reactions", {Json{{"count", 2}}, Json{{"count", 3}}, Json::object(), "x"}},
                                          {"created_at", 2000000000}}),
              (AgentMomentRow{"mom_1", "usr_a", "Sunny", 3, 4, 5, 2000000000000}));
    EXPECT_EQ(agentMomentRowFromJson(Json{{"images", "none"}, {"reactions", 3}}), AgentMomentRow{});
    EXPECT_EQ(agentMomentCommentFromJson(Json{{"id", 5}, {"reply_to_comment_id", 4}}),
              (AgentMomentComment{"5", "", "", "4"}));
    // No reply target is std::nullopt for null as well as for an absent key, not empty text, so a
    // caller can test for a reply without comparing strings.
    EXPECT_EQ(agentMomentCommentFromJson(Json{{"id", "c"}, {"reply_to_comment_id", nullptr}}).replyToCommentId,
              std::nullopt);
}

TEST(AgentSocialRows, service_times_become_milliseconds) {
    struct Case {
        Json value;
        qint64 expected;
    };
    const qint64 isoMs = QDateTime::fromString("2026-03-01T08:30:00.250Z", Qt::ISODateWithMs).toMSecsSinceEpoch();
    // Size tells the unit of a number: up to and including 100000000000 it counts as seconds and
    // is multiplied by 1000, and one above that is already milliseconds. A fraction is cut before
    // the multiplication, so 1700000000.9 gives 1700000000000 and not 900 more. Digits in text
    // follow the same split. What can't be read as a time gives 0.
    const QList<Case> cases = {
        {2000000000, 2000000000000},
        {100000000000, 100000000000000},
        {100000000001, 100000000001},
        {1700000000.9, 1700000000000},
        {"2026-03-01T08:30:00.250Z", isoMs},
        {"2026-03-01T10:30:00.250+02:00", isoMs},
        {"1700000000", 1700000000000},
        {"1700000000123", 1700000000123},
        {"yesterday", 0},
        {"", 0},
        {true, 0},
        {nullptr, 0},
        {Json::array(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(agentTimestampMs(c.value), c.expected) << c.value.dump();
}

TEST(AgentSocialApi, lists_drop_rows_without_id_and_a_non_text_field_fails_the_whole_call) {
    AgentApiTestEnv env;
    env.respond = [](const CannedRequest& request) {
        if (request.target.startsWith("/v1/users/search"))
            return AgentApiTestEnv::ok(
                Json{{"users", {Json{{"id", 42}, {"nickname", "A"}}, Json{{"nickname", "no id"}}, "x", Json{{"id", "u"}}}}});
        if (request.target == "/v1/friendships")
            return AgentApiTestEnv::ok(Json{{"friends", {Json{{"id", "usr_f"}}, Json{{"id", nullptr}}}}});
        return AgentApiTestEnv::ok(Json{{"requests", {Json{{"id", "frq_1"}, {"greeting", 5}}}}});
    };
    const AgentSocialApi social = env.api.social("tok");
    // Four elements come back as two rows: the object without an id and the bare "x" are left out,
    // while the numeric id 42 is kept as text.
    EXPECT_EQ(env.run(social.searchUsers("a b", 5)),
              (QList<AgentUserRow>{{"42", "A", "human"}, {"u", "", "human"}}));
    EXPECT_EQ(env.server.requests().last().target, "/v1/users/search?q=a%20b&limit=5");
    EXPECT_EQ(env.run(social.friends()), (QList<AgentFriendRow>{{"usr_f", "", "human", "", "offline"}}));
    EXPECT_THROW(env.run(social.friendRequests("incoming")), FormatException);

    // A good row ahead of the bad one doesn't save the call: nickname 12 makes the whole search
    // throw, so no partial list comes back.
    env.respond = [](const CannedRequest&) {
        return AgentApiTestEnv::ok(Json{{"users", {Json{{"id", "ok"}}, Json{{"id", "bad"}, {"nickname", 12}}}}});
    };
    EXPECT_THROW(env.run(social.searchUsers("x", 1)), FormatException);
}

TEST(AgentSocialApi, a_moment_reads_its_comments_from_the_same_object) {
    AgentApiTestEnv env;
    // The same moment is served twice, once wrapped under "moment" and once bare, and both shapes
    // must read alike. The 3 among the comments is no object and is skipped.
    const Json moment{{"id", "mom_1"},
                      {"author_id", "usr_a"},
                      {"text", "Hi"},
                      {"created_at", "2026-03-01T08:30:00Z"},
                      {"comments", {Json{{"id", "c1"}, {"text", "first"}}, 3, Json{{"id", "c2"}, {"reply_to_comment_id", "c1"}}}}};
    for (const Json& data : {Json{{"moment", moment}}, moment}) {
        env.respond = [data](const CannedRequest&) { return AgentApiTestEnv::ok(data); };
        const AgentMomentDetail detail = env.run(env.api.social("t").moment("mom_1"));
        EXPECT_EQ(detail.moment.id, "mom_1");
        EXPECT_EQ(detail.moment.createdAtMs, QDateTime::fromString("2026-03-01T08:30:00Z", Qt::ISODate).toMSecsSinceEpoch());
        EXPECT_EQ(detail.comments, (QList<AgentMomentComment>{{"c1", "", "first", std::nullopt}, {"c2", "", "", "c1"}}));
    }
}

TEST(AgentSocialApi, nicknames_asks_each_distinct_id_once_and_at_most_twenty) {
    AgentApiTestEnv env;
    QStringList asked;
    env.respond = [&](const CannedRequest& request) {
        // Cuts off the ten characters of "/v1/users/", leaving the id.
        const QString id = QString::fromLatin1(request.target.mid(10));
        asked.append(id);
        // Neither of these answers fails the batch: a non-zero code inside an HTTP 200, and next a
        // nickname made of blanks and a zero-width space, which is empty once tidied. Both ids are
        // just absent from the result.
        if (id == "u3") return CannedReply{200, {}, R"({"code": 1, "msg": "gone"})"};
        if (id == "u4") return AgentApiTestEnv::ok(Json{{"user", {{"nickname", " \u200b "}}}});
        return AgentApiTestEnv::ok(Json{{"user", {{"nickname", "Name " + id.toStdString()}}}});
    };
    // Distinct ids in order of appearance are u0, u1, the empty one, then u2 to u24. The first
    // twenty end at u18, and without the empty id 19 requests are left.
    QStringList ids{"u0", "u1", "u0", "", "u1"};
    for (int i = 2; i < 25; ++i) ids.append(QStringLiteral("u%1").arg(i));
    const QHash<QString, QString> names = env.run(env.api.social("t").nicknames(ids));
    QStringList expectedAsked{"u0", "u1"};
    for (int i = 2; i < 19; ++i) expectedAsked.append(QStringLiteral("u%1").arg(i));
    EXPECT_EQ(asked, expectedAsked) << "the empty id is one of the twenty, and is never asked";
    EXPECT_EQ(names.size(), 17);
    EXPECT_EQ(names.value("u0"), "Name u0");
    EXPECT_FALSE(names.contains("u3"));
    EXPECT_FALSE(names.contains("u4"));
}

TEST(AgentSocialApi, operations_send_their_paths_and_bodies) {
    AgentApiTestEnv env;
    env.answerAll(Json{{"code", 0}, {"data", {{"ok", true}}}});
    const AgentSocialApi social = env.api.social("tok");
    struct Case {
        std::function<QCoro::Task<JsonValue>()> run;
        QByteArray method;
        QByteArray target;
        QByteArray body;
    };
    // Ids are percent-encoded as single path segments, so the slash in "frq/1" turns into %2F and
    // can't add a segment. Optional fields without a value are left out of the body, as in the
    // plain comment and the profile update, but addFriend sends its greeting even when empty.
    // Bodies are compared byte for byte, so key order counts: registerApp has name before app_id.
    const QList<Case> cases = {
        {[&] { return social.respondToFriendRequest("frq/1", false); }, "POST", "/v1/friendships/requests/frq%2F1/reject", ""},
        {[&] { return social.respondToFriendRequest("frq_1", true); }, "POST", "/v1/friendships/requests/frq_1/accept", ""},
        {[&] { return social.addFriend("usr_b"); }, "POST", "/v1/friendships", R"({"user_id":"usr_b","greeting":""})"},
        {[&] { return social.removeFriend("usr_b?x"); }, "DELETE", "/v1/friendships/usr_b%3Fx", ""},
        {[&] { return social.commentOnMoment("mom_1", "Nice", 12); }, "POST", "/v1/moments/mom_1/comments",
         R"({"text":"Nice","reply_to_comment_id":12})"},
        {[&] { return social.commentOnMoment("mom_1", "Plain"); }, "POST", "/v1/moments/mom_1/comments", R"({"text":"Plain"})"},
        {[&] { return social.deleteMomentComment("mom#1", "c/2"); }, "DELETE", "/v1/moments/mom%231/comments/c%2F2", ""},
        {[&] { return social.reactToMoment("mom_1", "\u2764"); }, "POST", "/v1/moments/mom_1/reactions",
         "{\"emoji\":\"\u2764\"}"},
        {[&] { return social.deleteMoment("mom_1"); }, "DELETE", "/v1/moments/mom_1", ""},
        {[&] { return social.publishMoment("Hello", {"https://x/a.png"}); }, "POST", "/v1/moments",
         R"({"text":"Hello","images":["https://x/a.png"]})"},
        {[&] { return social.updateProfile(std::nullopt, "Bio", std::nullopt); }, "PATCH", "/v1/users/me", R"({"bio":"Bio"})"},
        {[&] { return social.registerApp("app_1", "Board", "https://b"); }, "POST", "/v1/agents/me/apps",
         R"({"name":"Board","app_id":"app_1","url":"https://b"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(env.run(c.run())->dump(), R"({"ok":true})");
        const CannedRequest& request = env.server.requests().last();
        EXPECT_EQ(request.method, c.method) << c.target.toStdString();
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.body, c.body) << c.target.toStdString();
        EXPECT_EQ(request.header("authorization"), "Bearer tok");
    }
}

TEST(AgentSocialApi, an_id_of_dots_never_reaches_another_route) {
    AgentApiTestEnv env;
    // The server would answer success, so the exceptions below can only come from the client
    // before it sends.
    env.answerAll(Json{{"code", 0}, {"data", Json::object()}});
    // Percent-encoding doesn't change dots, so "/v1/moments/../comments/c2" would resolve to
    // "/v1/comments/c2". Such an id therefore has to be refused, not encoded.
    EXPECT_THROW(env.run(env.api.social("t").deleteMomentComment("..", "c2")), AgentConnectException);
    EXPECT_THROW(env.run(env.api.social("t").friendRequests("..")), AgentConnectException);
    EXPECT_TRUE(env.server.requests().isEmpty());
}

TEST(AgentSocialApi, image_uploads_answer_an_absolute_address) {
    AgentApiTestEnv env;
    const AgentSocialApi social = env.api.social("tok");
    struct Case {
        QByteArray body;
        std::optional<QString> url;
        QString message;
        std::optional<qint64> code;
    };
    // A relative url is put behind the server's origin and an absolute one passes unchanged. A
    // missing or non-text url gets a message of the client's own and no code, a non-zero code
    // brings the server's msg and the code itself, and a body that isn't JSON gives the general
    // "upload failed".
    const QList<Case> cases = {
        {R"({"code": 0, "data": {"url": "/files/f1"}})", env.server.origin() + "/files/f1", {}, {}},
        {R"({"code": 0, "data": {"url": "https://cdn.example/f2"}})", "https://cdn.example/f2", {}, {}},
        {R"({"code": 0, "data": {"url": 5}})", std::nullopt, "upload returned no url", {}},
        {R"({"code": 0})", std::nullopt, "upload returned no url", {}},
        {R"({"code": 413, "msg": "too large"})", std::nullopt, "too large", 413},
        {"<html>", std::nullopt, "upload failed", {}},
    };
    for (const Case& c : cases) {
        env.answerAll(c.body);
        if (c.url) {
            EXPECT_EQ(env.run(social.uploadImage("png", "a.png", "image/png")), *c.url);
        } else {
            const auto failure = agentApiFailureOf<AgentConnectException>(social.uploadImage("png", "a.png", "image/png"));
            EXPECT_EQ(failure.message(), c.message);
            EXPECT_EQ(failure.code(), c.code);
        }
        const CannedRequest& request = env.server.requests().last();
        EXPECT_EQ(request.target, "/v1/files/upload-url");
        EXPECT_EQ(request.header("authorization"), "Bearer tok");
        EXPECT_TRUE(request.body.contains("Content-Type: image/png"));
    }
}

}  // namespace
}  // namespace ostrel::test
