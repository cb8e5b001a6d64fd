// The agent connect client against canned answers: the envelope rule, each operation's fixed
// failure texts, what goes on the wire, and how answers become rows.
#include "app/core/network/api_exception.h"
#include "app/core/services/local_agent/machine_channel_support.h"
#include "app/features/local_agents/data/agent_connect_wire.h"
#include "tests/features/local_agents/data/agent_api_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

using ConnectApiCall = std::function<QCoro::Task<void>(const AgentConnectApi&)>;

// Adapts a call with a typed result to the ConnectApiCall signature, so operations returning
// different types fit in one table. The value is dropped, while an exception from the inner call
// still reaches whoever awaits the returned task.
template <typename T>
ConnectApiCall discardingConnectResult(std::function<QCoro::Task<T>(const AgentConnectApi&)> call) {
    // The lambda is itself a coroutine, and its capture lives in the closure object, not in the
    // coroutine frame. The ConnectApiCall holding it must therefore outlive the running task, and
    // so must the client passed by reference.
    return [call](const AgentConnectApi& api) -> QCoro::Task<void> {
        // The named local keeps the inner task in this coroutine's frame while it is awaited.
        auto running = call(api);
        co_await std::move(running);
    };
}

// One table row. The name doubles as the key into the expected messages of each case, so a renamed
// row needs the same change there.
struct ConnectApiOperation {
    const char* name;
    ConnectApiCall run;
};

// setNickname goes in unwrapped because its task already yields nothing. The arguments matter
// where a failure text quotes them: "/probe" and "agt_1" reappear in the expected messages.
// nicknameOf has no row, since it reports failure as nullopt where these operations throw.
QList<ConnectApiOperation> everyConnectApiOperation() {
    return {
        {"call", discardingConnectResult<JsonValue>([](const AgentConnectApi& a) { return a.call("GET", "/probe"); })},
        {"refresh", discardingConnectResult<AgentTokens>([](const AgentConnectApi& a) { return a.refresh("r"); })},
        {"connect", discardingConnectResult<AgentActivation>([](const AgentConnectApi& a) { return a.connect("c", "linux"); })},
        {"setNickname", [](const AgentConnectApi& a) { return a.setNickname("t", "n"); }},
        {"conversations",
         discardingConnectResult<QList<AgentConversationRow>>([](const AgentConnectApi& a) { return a.conversations("t"); })},
        {"groupMembers", discardingConnectResult<QList<AgentGroupMember>>(
                             [](const AgentConnectApi& a) { return a.groupMembers("t", "cnv_1", "usr_me"); })},
        {"groupSettings",
         discardingConnectResult<QHash<QString, GroupSettings>>([](const AgentConnectApi& a) { return a.groupSettings("t"); })},
        {"behavior", discardingConnectResult<QString>([](const AgentConnectApi& a) { return a.behavior("t", "agt_1"); })},
        {"uploadMedia", discardingConnectResult<UploadedMedia>(
                            [](const AgentConnectApi& a) { return a.uploadMedia("t", "bytes", "a.txt", "text/plain"); })},
    };
}

// Runs six answers against nine operations, 54 pairings in all. A call succeeds only on a numeric
// zero code, so HTTP 200 alone does not save it, and the exception's code comes from the body, not
// from the HTTP status.
TEST(AgentConnectApi, each_operation_fails_with_its_own_texts_whatever_the_http_status) {
    struct Case {
        int status;
        QByteArray body;
        // By operation name; absent names expect the service's "msg" ("service says").
        QHash<QString, QString> messages;
        // The code the exception must carry, or nullopt when the body holds no numeric one.
        std::optional<qint64> code;
    };
    // These three operations keep their own text even when the service sends a message, so they
    // appear in every case's table.
    const QHash<QString, QString> fixedOnly{{"conversations", "conversations failed"},
                                            {"groupMembers", "conversation lookup failed"},
                                            {"groupSettings", "group-settings failed"}};
    // The texts used when the service gives no usable message. With the three above this names all
    // nine operations, so the "service says" fallback cannot apply to a case that uses this table.
    QHash<QString, QString> defaults = fixedOnly;
    defaults.insert({{"call", "GET /probe failed"},
                     {"refresh", "refresh failed"},
                     {"connect", "activation failed"},
                     {"setNickname", "could not set name"},
                     {"behavior", "GET /agents/agt_1 failed"},
                     {"uploadMedia", "upload failed"}});
    // For a body that is not a JSON object, only connect has a different text; inserting an
    // existing key replaces its value. "[0]" parses as JSON but is an array, so it belongs here
    // with the HTML page.
    QHash<QString, QString> notJson = defaults;
    notJson.insert("connect", "malformed activation response");
    // The string "0" and a missing code both count as failure and leave no code. In the last case
    // 7.9 is cut to 7, and the empty message counts as absent, so the default texts apply.
    const QList<Case> cases = {
        {200, R"({"code": "0", "data": {}})", defaults, std::nullopt},
        {200, R"({"data": {}})", defaults, std::nullopt},
        {502, "<html>Bad gateway</html>", notJson, std::nullopt},
        {200, "[0]", notJson, std::nullopt},
        {401, R"({"code": 401, "msg": "service says"})", fixedOnly, 401},
        {200, R"({"code": 7.9, "msg": ""})", defaults, 7},
    };
    for (const Case& c : cases) {
        for (const ConnectApiOperation& operation : everyConnectApiOperation()) {
            SCOPED_TRACE(c.body.toStdString() + " / " + operation.name);
            // A fresh server and client for each pairing, so no answer or request carries over
            // from the previous one.
            AgentApiTestEnv env;
            env.answerAll(c.body, c.status);
            const auto failure = agentApiFailureOf<AgentConnectException>(operation.run(env.api));
            // With the 401 case, "refresh" is not in the table and expects "service says", while
            // "conversations" is there and expects "conversations failed".
            EXPECT_EQ(failure.message(), c.messages.value(operation.name, "service says"));
            EXPECT_EQ(failure.code(), c.code);
        }
    }
}

// The code and the data object both survive into the exception, so a caller can read details such
// as a request id from a refusal.
TEST(AgentConnectApi, a_failed_call_carries_the_answers_data_object) {
    AgentApiTestEnv env;
    env.answerAll(Json{{"code", 10051}, {"msg", "denied"}, {"data", {{"request_id", "prq_1"}}}}, 403);
    const auto failure = agentApiFailureOf<AgentConnectException>(env.api.call("POST", "/moments", JsonValue(Json::object())));
    // This has to be an ASSERT: the next line dereferences the data, which would be invalid if it
    // were empty.
    ASSERT_TRUE(failure.data());
    EXPECT_EQ(failure.data()->get(), (Json{{"request_id", "prq_1"}}));
    EXPECT_EQ(failure.code(), 10051);
}

// Operations that can express "nothing" return an empty value when data is absent. refresh,
// connect and uploadMedia need something from it and throw, each with its own text.
TEST(AgentConnectApi, success_without_data_gives_empty_results_or_the_operations_shape_error) {
    AgentApiTestEnv env;
    env.answerAll(Json{{"code", 0}});
    EXPECT_EQ(env.run(env.api.call("GET", "/probe"))->dump(), "{}");
    EXPECT_TRUE(env.run(env.api.conversations("t")).isEmpty());
    EXPECT_TRUE(env.run(env.api.groupSettings("t")).isEmpty());
    EXPECT_TRUE(env.run(env.api.groupMembers("t", "cnv_1", "usr_me")).isEmpty());
    EXPECT_EQ(env.run(env.api.behavior("t", "agt_1")), "");
    EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.refresh("r")).message(), "refresh response has no data");
    EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.connect("c", "linux")).message(),
              "activation response has no data");
    EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.uploadMedia("t", "x", "a", "text/plain")).message(),
              "upload response has no data");

    // Three ways to be incomplete: an agent that is a string instead of an object, an empty access
    // token, and no token at all.
    const QList<Json> incomplete = {
        Json{{"agent", "agt_1"}, {"access_token", "a"}},
        Json{{"agent", Json::object()}, {"access_token", ""}},
        Json{{"agent", Json::object()}},
    };
    // Swapping the answer on a live server works because the environment's handler reads the
    // current responder at each request.
    for (const Json& data : incomplete) {
        env.answerAll(Json{{"code", 0}, {"data", data}});
        EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.connect("c", "linux")).message(),
                  "activation response is incomplete")
            << data.dump();
    }
    // An empty url is treated like a missing one, with a text distinct from the one for missing
    // data.
    env.answerAll(Json{{"code", 0}, {"data", {{"url", ""}}}});
    EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.uploadMedia("t", "x", "a", "text/plain")).message(),
              "upload response has no url");
}

TEST(AgentConnectApi, transport_failures_pass_through_unchanged) {
    AgentApiTestEnv env;
    // This second client bypasses the canned server and borrows only the environment's scheduler.
    // It points at loopback port 1, and the test relies on nothing listening there.
    const AgentConnectApi unreachable(env.scheduler, ServiceEndpoints(QStringLiteral("http://127.0.0.1:1")));
    EXPECT_THROW(env.run(unreachable.conversations("t")), TransportException);
    // Only the nickname lookup swallows them.
    EXPECT_EQ(env.run(unreachable.nicknameOf("t", "usr_1")), std::nullopt);
}

// Makes three calls in a fixed order, then checks the recorded requests by index: 0 is connect, 1
// is refresh and 2 is setNickname. Reordering the calls means renumbering the checks.
TEST(AgentConnectApi, requests_carry_the_agent_headers_and_bodies_in_order) {
    AgentApiTestEnv env;
    env.respond = [](const CannedRequest& request) {
        if (request.target == "/v1/agents/connect")
            return AgentApiTestEnv::ok(Json{{"agent", {{"id", "agt_1"}, {"user_id", "usr_a"}, {"owner_id", "usr_o"}}},
                                            {"conversation", {{"id", "cnv_1"}}},
                                            {"access_token", "acc"},
                                            {"refresh_token", "ref"}});
        // Answers both refresh and setNickname. It has no refresh token, which is why the refresh
        // result below ends in an empty string.
        return AgentApiTestEnv::ok(Json{{"access_token", "acc2"}});
    };
    EXPECT_EQ(env.run(env.api.connect("CODE1", "linux")),
              (AgentActivation{"agt_1", "usr_a", "usr_o", "cnv_1", "acc", "ref"}));
    EXPECT_EQ(env.run(env.api.refresh("old-refresh")), (AgentTokens{"acc2", ""}));
    env.run(env.api.setNickname("tok", "Scout"));

    const auto& requests = env.server.requests();
    // Stops the test before the indexing below could run past the end of the list.
    ASSERT_EQ(requests.size(), 3);
    // Compares the exact dumped text, so the order of the keys is checked along with their values.
    EXPECT_EQ(env.bodyOf(0).dump(), R"({"code":"CODE1","platform":"linux","type":"vaskbot","plugin_version":"ostrel-app"})");
    // The canned server trims header values; the header list itself shows the lone blank.
    EXPECT_EQ(requests[0].header("authorization"), "Bearer");
    // Relies on the authorization header being first in the list. With a null token only the
    // prefix and its blank remain.
    EXPECT_EQ(AgentConnectApi::Wire::headers(QString()).first().second, "Bearer ");
    EXPECT_EQ(requests[0].header("x-device-id"), "ostrel-desktop-local-agents");
    EXPECT_EQ(requests[1].target, "/v1/auth/refresh");
    EXPECT_EQ(env.bodyOf(1).dump(), R"({"refresh_token":"old-refresh"})");
    EXPECT_EQ(requests[1].header("authorization"), "") << "a refresh carries no access token";
    EXPECT_EQ(requests[1].header("x-device-id"), "ostrel-desktop-local-agents");
    EXPECT_EQ(requests[2].method, "PATCH");
    EXPECT_EQ(requests[2].target, "/v1/users/me");
    EXPECT_EQ(requests[2].header("authorization"), "Bearer tok");
    EXPECT_EQ(requests[2].header("content-type"), "application/json");
}

// Reserved characters in an id are percent-encoded, so "a/b?c=1#x" cannot add a segment, a query
// or a fragment. "../users/me" is still sent, because it is not made of dots only and its slashes
// become %2F.
TEST(AgentConnectApi, ids_from_outside_stay_one_path_segment) {
    AgentApiTestEnv env;
    env.answerAll(Json{{"code", 0}, {"data", Json::object()}});
    env.run(env.api.groupMembers("t", "a/b?c=1#x", "usr_me"));
    env.run(env.api.nicknameOf("t", "../users/me"));
    // The HTTP layer resolves dot segments even when encoded, so an id of dots is never sent.
    EXPECT_EQ(agentApiFailureOf<AgentConnectException>(env.api.behavior("t", "..")).message(),
              "an id in the path is only dots");
    // nicknameOf turns the dots-only failure into nullopt, just as it does with a transport
    // failure.
    EXPECT_EQ(env.run(env.api.nicknameOf("t", ".")), std::nullopt);
    // Four calls but two targets: the two ids made only of dots produced no request.
    EXPECT_EQ(env.targets(), (QList<QByteArray>{"/v1/conversations/a%2Fb%3Fc%3D1%23x", "/v1/users/..%2Fusers%2Fme"}));
}

// Six entries go in and three rows come out. An entry is dropped when it is not an object or when
// its id is missing or empty.
TEST(AgentConnectApi, conversation_rows_keep_the_answers_order_and_skip_rows_without_id) {
    AgentApiTestEnv env;
    env.respond = [](const CannedRequest&) {
        return AgentApiTestEnv::ok(Json{{"conversations",
                                         {Json{{"id", "cnv_b"}, {"type", "group"}, {"title", "  Team  "}},
                                          Json{{"title", "no id"}},
                                          Json{{"id", ""}},
                                          "not an object",
                                          Json{{"id", "cnv_a"}, {"peer", {{"id", "usr_p"}, {"nickname", " Pat\u200b "}}}},
                                          Json{{"id", "cnv_c"}, {"title", " "}}}}});
    };
    const QList<AgentConversationRow> rows = env.run(env.api.conversations("t"));
    EXPECT_EQ(env.targets(), QList<QByteArray>{"/v1/conversations?limit=50"});
    ASSERT_EQ(rows.size(), 3);
    // The title is stored untouched and trimmed only by displayName.
    EXPECT_EQ(rows[0], (AgentConversationRow{"cnv_b", "group", "  Team  ", std::nullopt, std::nullopt}));
    EXPECT_EQ(rows[0].displayName(), "Team");
    EXPECT_EQ(rows[1], (AgentConversationRow{"cnv_a", "direct", std::nullopt, "Pat", "usr_p"}));
    EXPECT_EQ(rows[1].displayName(), "Pat");
    // A title of blanks with no peer leaves nothing to show, so the placeholder is used.
    EXPECT_EQ(rows[2].displayName(), "(unnamed)");
}

// Of 103 participants, the agent itself and the one with an empty id are dropped, leaving 101
// members in the answer's order.
TEST(AgentConnectApi, a_large_group_looks_up_at_most_sixty_names_and_never_lists_the_agent) {
    AgentApiTestEnv env;
    Json participants = Json::array();
    participants.push_back(Json{{"user_id", "usr_me"}, {"role", "member"}});
    participants.push_back(Json{{"user_id", "usr_named"}, {"group_nickname", "Chair"}, {"role", "owner"}});
    participants.push_back(Json{{"user_id", ""}});
    for (int i = 0; i < 100; ++i) participants.push_back(Json{{"user_id", QStringLiteral("usr_%1").arg(i)}});
    int lookups = 0;
    env.respond = [&](const CannedRequest& request) {
        if (request.target.startsWith("/v1/users/")) {
            ++lookups;
            // The third member's lookup fails; its id stands in.
            if (request.target == "/v1/users/usr_1") return CannedReply{500, {}, "oops"};
            // mid(10) cuts off "/v1/users/", so usr_0 is named "N-usr_0" and each name shows which
            // lookup produced it.
            return AgentApiTestEnv::ok(Json{{"user", {{"nickname", "N-" + request.target.mid(10).toStdString()}}}});
        }
        return AgentApiTestEnv::ok(Json{{"conversation", {{"participants", participants}}}});
    };
    const QList<AgentGroupMember> members = env.run(env.api.groupMembers("t", "cnv_g", "usr_me"));
    ASSERT_EQ(members.size(), 101);
    // The limit covers the first sixty members, not sixty requests: the chair uses one place
    // without a request. The failed lookup of usr_1 still counts.
    EXPECT_EQ(lookups, 59) << "the chair came with a group nickname, so 59 more members are looked up";
    EXPECT_EQ(members[0], (AgentGroupMember{"usr_named", "Chair", "owner"}));
    EXPECT_EQ(members[1], (AgentGroupMember{"usr_0", "N-usr_0", std::nullopt}));
    EXPECT_EQ(members[2].name, "usr_1");
    // usr_N sits at index N + 1 because the chair is first. Index 59 is the sixtieth member and
    // the last looked up; from index 60 on, the id serves as the name.
    EXPECT_EQ(members[59].name, "N-usr_58");
    EXPECT_EQ(members[60].name, "usr_59");
    EXPECT_EQ(members[100].name, "usr_99");
    for (const AgentGroupMember& member : members) EXPECT_NE(member.userId, "usr_me");
}

// Rows without a conversation id, or with an empty one, are skipped. Values of the wrong type fall
// back to the defaults: not muted, mode "all", delay 10.
TEST(AgentConnectApi, group_settings_fill_defaults_and_a_later_row_wins) {
    AgentApiTestEnv env;
    env.respond = [](const CannedRequest&) {
        return AgentApiTestEnv::ok(Json{{"settings",
                                         {Json{{"conversation_id", "cnv_1"}, {"muted", true}, {"reply_mode", "mention"},
                                               {"batch_delay_seconds", 3.7}},
                                          Json{{"conversation_id", "cnv_2"}, {"muted", 1}, {"batch_delay_seconds", "5"}},
                                          Json{{"conversation_id", ""}, {"muted", true}},
                                          Json{{"muted", true}},
                                          Json{{"conversation_id", "cnv_1"}, {"reply_mode", "none"}}}}});
    };
    const QHash<QString, GroupSettings> settings = env.run(env.api.groupSettings("t"));
    EXPECT_EQ(settings.size(), 2);
    // The later cnv_1 row replaces the earlier one whole instead of merging with it. It gives only
    // a mode, so muted returns to false and the delay to 10.
    EXPECT_EQ(settings.value("cnv_1"), (GroupSettings{false, "none", 10}));
    // The number 1 is not accepted as true, nor the string "5" as a delay.
    EXPECT_EQ(settings.value("cnv_2"), (GroupSettings{false, "all", 10}));
    // With a single row, the fractional delay can be seen: 3.7 is cut to 3. In the first answer
    // the later row hid it.
    env.respond = [](const CannedRequest&) {
        return AgentApiTestEnv::ok(
            Json{{"settings", {Json{{"conversation_id", "cnv_1"}, {"muted", true}, {"batch_delay_seconds", 3.7}}}}});
    };
    EXPECT_EQ(env.run(env.api.groupSettings("t")).value("cnv_1"), (GroupSettings{true, "all", 3}));
}

// Uploads go to "/media/upload", without the "/v1" prefix of the other targets. A behavior that is
// not a string, such as 5, reads as empty.
TEST(AgentConnectApi, behavior_and_uploads_read_their_answers) {
    AgentApiTestEnv env;
    env.respond = [](const CannedRequest& request) {
        if (request.target == "/media/upload")
            return AgentApiTestEnv::ok(Json{{"url", "/files/f1"}, {"size", 12.0}});
        if (request.target == "/v1/agents/agt_2") return AgentApiTestEnv::ok(Json{{"agent", {{"behavior", 5}}}});
        return AgentApiTestEnv::ok(Json{{"agent", {{"behavior", "Be brief."}}}});
    };
    EXPECT_EQ(env.run(env.api.behavior("t", "agt_1")), "Be brief.");
    EXPECT_EQ(env.run(env.api.behavior("t", "agt_2")), "");
    // The answer supplies only the url and the size, where 12.0 becomes the integer 12. The file
    // name and content type are the ones passed in.
    EXPECT_EQ(env.run(env.api.uploadMedia("tok", "hello world!", "note.txt", "text/plain")),
              (UploadedMedia{"file", "/files/f1", "note.txt", "text/plain", 12}));
    const CannedRequest& upload = env.server.requests().last();
    EXPECT_EQ(upload.header("authorization"), "Bearer tok");
    EXPECT_EQ(upload.header("x-device-id"), "ostrel-desktop-local-agents");
    // Only the start is compared, because a multipart content type goes on with its boundary.
    EXPECT_TRUE(upload.header("content-type").startsWith("multipart/form-data"));
    EXPECT_TRUE(upload.body.contains("name=\"file\"; filename=\"note.txt\""));
    EXPECT_TRUE(upload.body.contains("hello world!"));
}

// The match is case-sensitive and applies only at the end, so "studio.LOCAL" and "local.studio"
// stay whole, and ".local" alone leaves an empty string.
TEST(DeviceHostname, drops_exactly_a_trailing_dot_local) {
    EXPECT_EQ(hostnameWithoutLocalSuffix("studio.local"), "studio");
    EXPECT_EQ(hostnameWithoutLocalSuffix("studio.LOCAL"), "studio.LOCAL");
    EXPECT_EQ(hostnameWithoutLocalSuffix("local.studio"), "local.studio");
    EXPECT_EQ(hostnameWithoutLocalSuffix(".local"), "");
    // The real host name differs by machine, so only the absence of the suffix can be checked.
    EXPECT_FALSE(deviceHostname().endsWith(".local"));
}

}  // namespace
}  // namespace ostrel::test
