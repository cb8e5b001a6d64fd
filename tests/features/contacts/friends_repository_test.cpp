// The friendship and QR calls against a canned server: what replies that leave things out read
// as, how a failed friend request is classified for the user, the service's message out of a
// failed remark, and ids that can never reach another route.
#include "app/core/network/api_exception.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/features/contacts/data/friends_repository.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/friends_notifier.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/providers.h"
#include "tests/core/network/rest/rest_test_env.h"
#include "tests/support/canned_http_server.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The status is the HTTP one and is independent of any "code" inside the body, so a refusal can
// travel in a 200 reply.
CannedReply cannedJson(const Json& body, int status = 200) { return CannedReply{.status = status, .body = dumpJson(body)}; }

// The envelope of a successful call. Passing nullptr gives "data": null, not a missing field.
CannedReply cannedData(const Json& data) { return cannedJson(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}); }

// Tests set the answer function and call the repositories, which reach the canned server through a
// real client. Until one is set, each request gets a success with null data.
class FriendsRepositoryTest : public ::testing::Test {
protected:
    // The server looks up the answer function on each request, so a test can replace it between
    // calls. The client needs the server's origin and the repositories need the client, which is
    // why the members are declared in that order.
    FriendsRepositoryTest()
        : server([this](const CannedRequest& r) { return answer ? answer(r) : std::optional<CannedReply>(cannedData(nullptr)); }),
          client(env.makeClient(server.origin())),
          friends(client),
          qr(client) {}

    // Targets are listed as the server received them, with the percent-encoding intact, in order
    // of arrival.
    QStringList targets() const {
        QStringList out;
        for (const CannedRequest& r : server.requests()) out.append(QString::fromLatin1(r.method + ' ' + r.target));
        return out;
    }

    RestTestEnv env;
    // Returning no value leaves the request without a reply. Declared before the server, so it is
    // still there when the server is destroyed.
    std::function<std::optional<CannedReply>(const CannedRequest&)> answer;
    CannedHttpServer server;
    std::shared_ptr<ApiClient> client;
    FriendsRepository friends;
    QrResolveRepository qr;
};

TEST_F(FriendsRepositoryTest, lists_that_the_service_leaves_out_are_empty_and_a_hit_without_type_is_a_person) {
    answer = [](const CannedRequest& r) -> std::optional<CannedReply> {
        // Two ways of leaving a list out: here the whole data is null, below only the field inside
        // it.
        if (r.target.startsWith("/v1/friendships/requests/incoming")) return cannedData(nullptr);
        if (r.target.startsWith("/v1/friendships/requests/outgoing")) return cannedData(Json{{"requests", nullptr}});
        return cannedData(Json{{"users",
                                {{{"id", 42}, {"nickname", nullptr}},
                                 {{"id", "usr_b"}, {"nickname", "Bee"}, {"avatar_url", "/a.png"}, {"type", "agent"}}}}});
    };
    EXPECT_TRUE(env.run(friends.fetchRequests()).isEmpty()) << "\"data\": null";
    EXPECT_TRUE(env.run(friends.fetchOutgoingRequests()).isEmpty()) << "\"requests\": null";
    const QList<SearchResult> hits = env.run(friends.searchUsers(QStringLiteral(" bo ")));
    ASSERT_EQ(hits.size(), 2);
    // The numeric id 42 becomes the text "42", the null nickname an empty one, and the missing
    // type "human".
    EXPECT_EQ(hits[0], (SearchResult{.id = QStringLiteral("42"), .nickname = QString(), .avatarUrl = QString(),
                                     .type = QStringLiteral("human")}));
    EXPECT_TRUE(hits[1].isAgent());
    EXPECT_EQ(hits[1].name(), QStringLiteral("Bee"));
    // The blanks around "bo" arrive as %20, so the repository does not trim; the limit of 20 is
    // added by the repository.
    EXPECT_EQ(targets().last(), QStringLiteral("GET /v1/users/search?q=%20bo%20&limit=20")) << "the query as typed";
}

TEST_F(FriendsRepositoryTest, qr_replies_become_typed_results) {
    // The fallback for replies that lead nowhere: an unknown payload carries the reply's "raw" if
    // it has one and this scanned text otherwise.
    const QString content = QStringLiteral("scanned text");
    struct Case {
        const char* name;
        Json data;
        QrResolveResult expected;
    } cases[] = {
        {"a profile", Json{{"type", "action"}, {"action", "open_user_profile"}, {"payload", {{"user_id", "usr_b"}}}},
         OpenUserProfile{QStringLiteral("usr_b")}},
        {"an invitation", Json{{"type", "action"}, {"action", "open_add_contact"}, {"payload", {{"user_id", "usr_c"}}}},
         OpenAddContact{QStringLiteral("usr_c")}},
        {"an invitation with an empty user id",
         Json{{"type", "action"}, {"action", "open_add_contact"}, {"payload", {{"user_id", ""}}}}, UnknownPayload{content}},
        {"an action without payload", Json{{"type", "action"}, {"action", "open_user_profile"}}, UnknownPayload{content}},
        {"an agent image",
         Json{{"type", "action"},
              {"action", "open_agent_image_create"},
              {"payload", {{"code", "c1"}, {"image_name", "Helper"}, {"summary", nullptr}, {"image_type", "persona"}}}},
         OpenAgentImageCreate{.code = QStringLiteral("c1"), .imageName = QStringLiteral("Helper"),
                              .imageType = QStringLiteral("persona")}},
        {"a desktop sign-in", Json{{"type", "action"}, {"action", "confirm_desktop_login"}, {"payload", {{"qr_id", "q1"}, {"platform", "desktop"}}}},
         ConfirmDesktopLogin{.qrId = QStringLiteral("q1"), .platform = QStringLiteral("desktop")}},
        {"an unknown action", Json{{"type", "action"}, {"action", "open_moon"}, {"raw", "r"}}, UnknownPayload{QStringLiteral("r")}},
        {"text with the service's raw", Json{{"type", "text"}, {"raw", "https://x.example"}},
         UnknownPayload{QStringLiteral("https://x.example")}},
        {"another type without raw", Json{{"type", "link"}}, UnknownPayload{content}},
        {"no data", Json(nullptr), UnknownPayload{content}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds a reference to the loop's case, which is sound because the next round replaces it
        // before another request is made.
        answer = [&c](const CannedRequest&) { return std::optional<CannedReply>(cannedData(c.data)); };
        EXPECT_EQ(env.run(qr.resolve(content)), c.expected);
        EXPECT_EQ(server.requests().last().target, QByteArray("/v1/qr/resolve"));
        // A body that does not parse turns into null and fails the comparison. The scanned text
        // goes in the body, never in the path.
        EXPECT_EQ(parseJson(server.requests().last().body).value_or(Json()), (Json{{"content", "scanned text"}}));
    }
}

TEST_F(FriendsRepositoryTest, ids_travel_as_one_path_segment) {
    // The replies hardly matter here; the test is about the paths that were requested.
    answer = [](const CannedRequest&) { return std::optional<CannedReply>(cannedData(Json::object())); };
    env.run(friends.acceptRequest(QStringLiteral("a/b")));
    env.run(friends.rejectRequest(QStringLiteral("x?y#z")));
    env.run(friends.deleteFriend(QStringLiteral("../users/me")));
    env.run(friends.setRemark(QStringLiteral("usr_a/remark"), QStringLiteral("Ann")));
    // A slash inside an id becomes %2F, so "a/b" cannot add a segment and "../users/me" cannot
    // climb to another route. In the last line the final "/remark" is the route's own and the
    // encoded one belongs to the id.
    EXPECT_EQ(targets(), (QStringList{QStringLiteral("POST /v1/friendships/requests/a%2Fb/accept"),
                                      QStringLiteral("POST /v1/friendships/requests/x%3Fy%23z/reject"),
                                      QStringLiteral("DELETE /v1/friendships/..%2Fusers%2Fme"),
                                      QStringLiteral("PUT /v1/friendships/usr_a%2Fremark/remark")}));
    // An id of dots alone cannot stay a segment: it is refused before anything is sent.
    EXPECT_THROW(env.run(friends.acceptRequest(QStringLiteral(".."))), AppException);
    // Percent-encoding leaves dots as they are, and a "." or ".." segment has a meaning of its own
    // in a URL, so escaping cannot help with these ids.
    EXPECT_THROW(env.run(friends.deleteFriend(QStringLiteral("."))), AppException);
    // Still the four calls from above: the refused ids caused no request.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(FriendsRepositoryTest, a_failed_remark_carries_the_services_message_when_the_body_has_one) {
    answer = [](const CannedRequest&) {
        return std::optional<CannedReply>(cannedJson(Json{{"code", "40012"}, {"msg", "remark too long"}}, 400));
    };
    // Caught by hand because the fields of the exception are checked too. If nothing is thrown,
    // the explicit failure reports it.
    try {
        env.run(friends.setRemark(QStringLiteral("usr_b"), QStringLiteral("x")));
        ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
        // The service sent the code as the text "40012"; it is read as a number.
        EXPECT_EQ(e.code(), 40012);
        EXPECT_EQ(e.message(), QStringLiteral("remark too long"));
        EXPECT_FALSE(e.path().has_value() && !e.path()->isEmpty());
    }

    // A body that is not JSON has no message to pass on, so the failure takes the other exception
    // type and keeps only its kind and the HTTP status.
    answer = [](const CannedRequest&) {
        return std::optional<CannedReply>(CannedReply{.status = 400,
                                                      .headers = {{"Content-Type", "text/html"}},
                                                      .body = "<html><body>Bad gateway</body></html>"});
    };
    try {
        env.run(friends.setRemark(QStringLiteral("usr_b"), QStringLiteral("x")));
        ADD_FAILURE() << "no failure";
    } catch (const TransportException& e) {
        EXPECT_EQ(e.kind(), TransportFailureKind::badResponse);
        EXPECT_EQ(e.httpStatus(), 400);
    }
}

/// Sending through the notifier, which classifies the failure for the page.
class SendRequestTest : public FriendsRepositoryTest {
protected:
    // Each call builds a new container, so no notifier state passes from one case to the next. The
    // client is a parameter so that a test can aim at another server.
    SendRequestOutcome send(const std::shared_ptr<ApiClient>& api) {
        ProviderContainer container({apiClientProvider.overrideWithValue(api)});
        setCurrentUserId(container, QStringLiteral("usr_me"));
        return env.run(container.read(friendRequestsProvider).sendRequest(QStringLiteral("usr_b"), QString()),
                       TimeLapse::jumpWhenQuiet);
    }
    // Leaves out the reads that the notifier may make around sending, so that counts and bodies
    // concern the friend request alone.
    QList<CannedRequest> posts() const {
        QList<CannedRequest> out;
        for (const CannedRequest& r : server.requests())
            if (r.method == "POST") out.append(r);
        return out;
    }
};

TEST_F(SendRequestTest, failures_map_to_trying_again_or_giving_up) {
    struct Case {
        const char* name;
        // A function, so each case builds its reply when the POST arrives, and one case can give
        // no reply at all.
        std::function<std::optional<CannedReply>()> post;
        SendRequestOutcome expected;
    } cases[] = {
        {"accepted", [] { return cannedData(Json::object()); }, SendRequestOutcome::sent},
        {"503 from the service", [] { return cannedJson(Json::object(), 503); }, SendRequestOutcome::networkError},
        {"no answer", [] { return std::optional<CannedReply>(); }, SendRequestOutcome::networkError},
        {"refused in the envelope", [] { return cannedJson(Json{{"code", 409}, {"msg", "already friends"}}); },
         SendRequestOutcome::rejected},
        {"refused with 404", [] { return cannedJson(Json{{"code", 404}, {"msg", "user not found"}}, 404); },
         SendRequestOutcome::rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the POST gets the case's reply. Other requests succeed with null data, so they
        // cannot be the cause of the outcome.
        answer = [&c](const CannedRequest& r) -> std::optional<CannedReply> {
            if (r.method == "POST") return c.post();
            return cannedData(nullptr);
        };
        // The HTTP status alone does not decide: code 409 inside a 200 reply is a rejection just
        // as a 404 is, while a 503 or silence may be tried again.
        EXPECT_EQ(send(client), c.expected);
    }
    // The server keeps requests across the loop, so the first POST is the one from the accepted
    // case.
    const Json body = parseJson(posts().first().body).value_or(Json());
    EXPECT_EQ(body, (Json{{"user_id", "usr_b"}, {"greeting", ""}})) << "an empty greeting is sent as such";
}

TEST_F(SendRequestTest, one_dropped_connection_is_sent_again) {
    int dropped = 0;
    answer = [&dropped](const CannedRequest& r) -> std::optional<CannedReply> {
        // Reads are answered without touching the counter, so the drop falls on the first POST.
        if (r.method != "POST") return cannedData(nullptr);
        // The first POST sees 0 and goes on to the drop below; the second sees 1 and is accepted.
        if (dropped++ > 0) return cannedData(Json::object());
        // Promise a body, then hang up before it comes.
        return CannedReply{.status = 200, .body = {}, .declaredLength = 100, .afterWrite = [](QTcpSocket& s) { s.abort(); }};
    };
    EXPECT_EQ(send(client), SendRequestOutcome::sent);
    // Asserted before the two are indexed: exactly one retry, neither none nor several.
    ASSERT_EQ(posts().size(), 2);
    // The retry repeats the same body, so the service sees the same request twice.
    EXPECT_EQ(posts()[0].body, posts()[1].body);
}

TEST_F(SendRequestTest, a_certificate_the_client_does_not_trust_is_given_up_on) {
    // This server would accept the request, so anything but a rejection would mean that the
    // certificate check had let the connection through.
    CannedHttpServer tls([](const CannedRequest&) { return std::optional<CannedReply>(cannedData(Json::object())); },
                         makeLoopbackCertificate());
    // Needs its own client, since the fixture's one points at the other server. The expected
    // result is giving up, not a network error that invites another try.
    EXPECT_EQ(send(env.makeClient(tls.origin())), SendRequestOutcome::rejected);
}

}  // namespace
}  // namespace ostrel::test
