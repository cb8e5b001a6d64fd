// The agent's social tools against a canned service: which call each tool makes, how rows are
// written for the model, and what the service's permission gate turns into.
#include "app/features/local_agents/logic/mcp/social_tools.h"
#include "tests/features/local_agents/data/agent_api_test_env.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Runs one social tool against the canned server in env. The server keeps every request it
// received, so a test can check the text for the model together with what was really asked of the
// service, or that nothing was.
struct SocialRig {
    AgentApiTestEnv env;

    /// The tool's text, or "Failed: " + the failure's message.
    QString call(const QString& tool, const Json& arguments, ToolPathGuard guard = {}) {
        try {
            // Only AppException is turned into text, so a held or forbidden action, which comes
            // back as a normal result, can be told from a failure by the missing "Failed: ".
            return env.run(runSocialTool(JsonValue(arguments), env.api.social(QStringLiteral("tok")), tool, guard));
        } catch (const AppException& failure) {
            return QStringLiteral("Failed: ") + failure.message();
        }
    }
    /// Method and target of every request that reached the service.
    QStringList calls() const {
        // The target is kept in its encoded form with the query, which lets the tests check how
        // ids are escaped and which defaults are added.
        QStringList all;
        for (const CannedRequest& request : env.server.requests())
            all.push_back(QString::fromLatin1(request.method + ' ' + request.target));
        return all;
    }
};

// The HTTP status stays 200 and the outcome is carried by the code in the body, so a tool has to
// look at the code and not at the status.
CannedReply gateAnswer(qint64 code) {
    return CannedReply{200, {}, dumpJson(Json{{"code", code}, {"msg", "held"}, {"data", Json::object()}})};
}

// Two codes of the permission gate are answers the model must act on, so they become results. Any
// other code has to surface as a failure with the service's own message.
TEST(SocialGate, held_and_forbidden_actions_are_results_and_other_failures_pass) {
    struct Case {
        std::optional<qint64> code;
        QString expected;
    };
    // No code means the service agrees. 21001 is held for approval and 21003 is forbidden; both
    // texts name the action and leave out the service's "held". 10005 is not a gate code, so that
    // message comes through after "Failed: ".
    const QList<Case> cases = {
        {std::nullopt, "Friend request sent."},
        {21001,
         "\"add a friend\" needs the owner's approval — an approval card has been sent to their private chat. **Do not "
         "retry, and do not work around it some other way**: once they choose, the server runs it itself and you will "
         "get a system receipt. For now just tell the user plainly that you are waiting for the owner to confirm."},
        {21003,
         "\"add a friend\" is forbidden by the owner's permission settings, so it cannot be done. Tell the user plainly; "
         "do not route around it."},
        {10005, "Failed: held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        SocialRig social;
        const std::optional<qint64> code = c.code;
        social.env.respond = [code](const CannedRequest&) {
            return code ? gateAnswer(*code) : AgentApiTestEnv::ok(Json::object());
        };
        EXPECT_EQ(social.call(QStringLiteral("send_friend_request"), Json{{"user_id", "usr_ann"}}), c.expected);
        // Exactly one request in every row, so a held or forbidden action is not tried again by
        // the tool itself.
        EXPECT_EQ(social.calls(), QStringList{"POST /v1/friendships"});
    }
}

// Each row pairs the text with the exact requests made. An empty list means that the arguments
// were refused before the service was contacted.
TEST(SocialTools, each_tool_reads_its_arguments_the_way_a_model_writes_them) {
    struct Case {
        const char* tool;
        Json arguments;
        QString expected;
        QStringList calls;
    };
    // Ids are escaped to stay a single path segment: "frq/1" becomes frq%2F1 and "../usr_x"
    // becomes ..%2Fusr_x, so an id cannot lead to another endpoint. A search without a limit asks
    // for 20. The comment id "c7" is refused because it is not a number, and the register_app rows
    // check that all three arguments are there before looking at the form of app_id and url.
    const QList<Case> cases = {
        {"respond_friend_request", Json{{"request_id", "frq/1"}, {"accept", "false"}}, "Accepted.",
         {"POST /v1/friendships/requests/frq%2F1/accept"}},
        {"respond_friend_request", Json{{"request_id", "frq_1"}, {"accept", false}}, "Declined.",
         {"POST /v1/friendships/requests/frq_1/reject"}},
        {"list_friend_requests", Json{{"direction", "Outgoing"}}, "(no pending friend requests)",
         {"GET /v1/friendships/requests/incoming"}},
        {"list_friend_requests", Json{{"direction", "outgoing"}}, "(you have no outgoing requests awaiting a response)",
         {"GET /v1/friendships/requests/outgoing"}},
        {"create_moment", Json{{"image_paths", Json::array()}}, "Failed: Give at least one of text or image_paths.", {}},
        {"create_moment", Json{{"text", "Sunny"}}, "Moment posted.", {"POST /v1/moments"}},
        {"create_moment_comment", Json{{"moment_id", "mom_1"}, {"text", "nice"}, {"reply_to_comment_id", "c7"}},
         "Failed: reply_to_comment_id should be a comment id (a number); got: c7", {}},
        {"toggle_moment_reaction", Json{{"moment_id", "mom_1"}}, "Reacted 👍 to this moment (react with the same one again to undo it).",
         {"POST /v1/moments/mom_1/reactions"}},
        {"remove_friend", Json{{"user_id", "../usr_x"}}, "Friend removed (the chat history stays).",
         {"DELETE /v1/friendships/..%2Fusr_x"}},
        {"update_account_profile", Json::object(), "Failed: Give at least one of nickname / bio / avatar_path.", {}},
        {"update_account_profile", Json{{"bio", "hi"}, {"nickname", "Scout"}}, "Profile updated: nickname, bio.",
         {"PATCH /v1/users/me"}},
        {"register_app", Json{{"name", "Board"}, {"app_id", "app-7"}},
         "Failed: All three of name / app_id / url are required. app_id is the app-… id from `glimlet app create`; url "
         "is the public address from `glimlet tunnel bind`.",
         {}},
        {"register_app", Json{{"name", "Board"}, {"app_id", "7"}, {"url", "https://x.test"}},
         "Failed: app_id should be the app-… id from `glimlet app create`; got: 7", {}},
        {"register_app", Json{{"name", "Board"}, {"app_id", "app-7"}, {"url", "x.test"}},
         "Failed: url must be a full http(s) address; got: x.test", {}},
        {"search_users", Json{{"q", "ann"}}, "(nobody found)", {"GET /v1/users/search?q=ann&limit=20"}},
        {"list_account_friends", Json::object(), "(you have no friends yet. This is your own contact list, not the owner's)",
         {"GET /v1/friendships"}},
        {"follow_user", Json::object(), "Failed: No such tool: follow_user", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.dump());
        // A new rig for each row, so calls() holds only the requests of that row.
        SocialRig social;
        // One answer serves all the rows. It carries an empty list under each of the keys
        // requests, friends and users, so each listing tool reaches its text for "nothing there",
        // and the acting tools simply see a success.
        social.env.respond = [](const CannedRequest&) {
            return AgentApiTestEnv::ok(Json{{"requests", Json::array()}, {"friends", Json::array()}, {"users", Json::array()}});
        };
        EXPECT_EQ(social.call(QString::fromLatin1(c.tool), c.arguments), c.expected);
        EXPECT_EQ(social.calls(), c.calls);
    }
}

// Covers both ways a moment is written out, as a row of a list and in full with its comments,
// along with the fallbacks for a missing name and time.
TEST(SocialTools, moments_show_their_totals_and_an_unknown_time) {
    SocialRig social;
    // Built from local time, so the expected "08:05" holds in whatever time zone the test runs.
    const qint64 createdMs = QDateTime(QDate(2026, 3, 1), QTime(8, 5)).toMSecsSinceEpoch();
    // The branches run from specific to general: the one known user, all other users, the single
    // moment, and last the list of moments. Moving the last answer up would hide the others.
    social.env.respond = [createdMs](const CannedRequest& request) {
        if (request.target == "/v1/users/usr_a") return AgentApiTestEnv::ok(Json{{"user", {{"nickname", "Ann"}}}});
        // The lookup of any other user fails, and the tool then shows the bare id, as with usr_q
        // and usr_z, without failing as a whole.
        if (request.target.startsWith("/v1/users/")) return CannedReply{200, {}, R"({"code": 1, "msg": "gone"})"};
        if (request.target.startsWith("/v1/moments/mom_2"))
            return AgentApiTestEnv::ok(Json{{"moment",
                                             {{"id", "mom_2"},
                                              {"author_id", "usr_a"},
                                              {"text", "  Hi  "},
                                              {"images", Json::array({"a"})},
                                              {"created_at", createdMs},
                                              {"comments", Json::array({Json{{"id", "c1"}, {"author_id", "usr_z"}, {"text", "yo"}},
                                                                        Json{{"id", "c2"},
                                                                             {"author_id", "usr_a"},
                                                                             {"text", "hey"},
                                                                             {"reply_to_comment_id", "c1"}}})}}}});
        return AgentApiTestEnv::ok(Json{{"moments", Json::array({Json{{"id", "mom_1"}, {"author_id", "usr_q"}, {"created_at", 0}}})}});
    };
    // The limit is given as a string and accepted. A created_at of 0 is shown as "time unknown",
    // not as a date in 1970, and the totals missing from the answer are shown as 0.
    EXPECT_EQ(social.call(QStringLiteral("list_moments"), Json{{"limit", "5"}}), "#mom_1  usr_q  time unknown  💬0  ❤0");
    // The text "  Hi  " is trimmed and then indented by two spaces. A reply names the comment it
    // answers by id, here c1. The totals stay 0 although two comments are listed, so they are not
    // counted from that list.
    EXPECT_EQ(social.call(QStringLiteral("get_moment"), Json{{"moment_id", "mom_2"}}),
              "#mom_2  Ann  2026-03-01 08:05  1 image(s)  💬0  ❤0\n  Hi\n  #c1  usr_z: yo\n  #c2  Ann (reply to c1): hey");
}

// An image has to be uploaded first because the post refers to it by address, so the upload
// happens even when the post itself is then held. The path guard comes before both.
TEST(SocialTools, images_are_uploaded_before_the_gate_and_a_guarded_path_uploads_nothing) {
    QTemporaryDir files;
    const QString photo = files.filePath(QStringLiteral("cat.webp"));
    QFile file(photo);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("RIFFWEBP");
    // Flushes the bytes to disk before the tool reads the file by its path.
    file.close();

    SocialRig social;
    // Uploads succeed while every other request is held, which puts the gate at the post and not
    // at the image.
    social.env.respond = [](const CannedRequest& request) {
        if (request.target.contains("upload")) return AgentApiTestEnv::ok(Json{{"url", "https://media.test/cat.webp"}});
        return gateAnswer(21001);
    };
    const QString held = social.call(QStringLiteral("create_moment"), Json{{"image_paths", Json::array({photo})}});
    EXPECT_TRUE(held.startsWith(QLatin1String("\"post a moment\" needs the owner's approval"))) << held.toStdString();
    // One upload and one post. ASSERT stops the test here if the second is missing, since
    // bodyOf(1) below reads it.
    ASSERT_EQ(social.env.server.requests().size(), 2);
    // The post carries the address that the upload returned and not the local path, which also
    // proves the order of the two requests.
    EXPECT_EQ(social.env.bodyOf(1)["images"], Json::array({"https://media.test/cat.webp"}));

    SocialRig guarded;
    // Throws for every path. The photo does exist and could be read, so the refusal below can only
    // come from the guard.
    const ToolPathGuard refuse = [](const QString&) -> QString { throw McpToolError(QStringLiteral("Refused: outside.")); };
    EXPECT_EQ(guarded.call(QStringLiteral("update_account_profile"), Json{{"avatar_path", photo}}, refuse),
              "Failed: Refused: outside.");
    // The guard is asked before the file is uploaded, so not even the first request goes out.
    EXPECT_TRUE(guarded.env.server.requests().isEmpty());
}

}  // namespace
}  // namespace ostrel::test
