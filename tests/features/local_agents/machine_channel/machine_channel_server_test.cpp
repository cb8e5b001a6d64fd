// The machine channel's loopback server over real sockets: who gets in, which routes answer, how
// bodies and each verb's values are read, the session verb, the piggybacked inbox and the
// discovery file.
#include "app/features/local_agents/logic/machine_channel/machine_channel_server.h"
#include "app/features/local_agents/logic/machine_channel/machine_inbox.h"
#include "app/features/local_agents/logic/machine_channel/session_presence.h"
#include "app/framework/json/json.h"
#include "app/framework/time/clock.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/raw_http_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// The verb and hook lambdas in SetUp append here what reached them, so a test can tell a request
// the server refused by itself from one that got through to a verb. notifyBlocked and failSend
// work the other way round: a test sets them before a request to choose the outcome.
struct McsCalls {
    QList<MachineAsk> asks;
    QList<MachineSend> sends;
    QList<std::pair<QString, int>> fetches;
    QStringList tokenLabels;
    QStringList notifyLabels;
    QList<QStringList> declared;
    QStringList names;
    // Unset means the notify verb goes through. A value comes back to the caller as the "blocked"
    // text of a reply whose "ok" is false, which is not an error status.
    std::optional<QString> notifyBlocked;
    bool failSend = false;
};

// Gives every test its own started server with a new inbox, presence and call record, so tests can
// count calls from zero. Requests go through raw() or post(), and results are read from the HTTP
// reply, from calls, or directly from the inbox and presence objects that the server shares with
// the test.
class MachineChannelServerTest : public ::testing::Test {
protected:
    // Builds the fakes first and the server last, because the verbs and hooks are moved into the
    // server and cannot be changed afterwards. Later changes in behaviour go through the fields of
    // calls, which the lambdas read at each request.
    void SetUp() override {
        MachineChannelVerbs verbs;
        // The captured this lives in the closure, not in the coroutine frame, so the closure must
        // outlive a suspended task. None of the fakes here awaits anything, so each runs to its
        // co_return in one go.
        verbs.ask = [this](MachineAsk ask) -> QCoro::Task<std::optional<QString>> {
            calls.asks.push_back(ask);
            co_return std::nullopt;
        };
        verbs.notify = [this](QString, QString, QString label, QString) -> QCoro::Task<std::optional<QString>> {
            calls.notifyLabels.push_back(label);
            co_return calls.notifyBlocked;
        };
        // The call is recorded before failSend is looked at, so sends counts the requests that
        // passed the server's own checks, failed ones included.
        verbs.send = [this](MachineSend send) -> QCoro::Task<MachineVerbOutcome> {
            calls.sends.push_back(send);
            if (calls.failSend) co_return MachineVerbOutcome::failed(QStringLiteral("no such file"));
            MachineVerbOutcome outcome;
            outcome.payload = JsonValue(Json::object({{"sent", 1}}));
            co_return outcome;
        };
        // The limit recorded here is the one the server worked out, after rounding, clamping and
        // its default, not the number in the request body.
        verbs.fetch = [this](QString conversation, int limit, QString) -> QCoro::Task<MachineVerbOutcome> {
            calls.fetches.push_back({conversation, limit});
            co_return MachineVerbOutcome{};
        };
        verbs.token = [this](QString label) -> QCoro::Task<MachineVerbOutcome> {
            calls.tokenLabels.push_back(label);
            co_return MachineVerbOutcome{};
        };
        // The 2 has to turn up as sessions_told in the away reply, which shows that the count
        // comes from the verb.
        verbs.away = [](bool, QString) -> QCoro::Task<int> { co_return 2; };
        verbs.transcript = [](QString, int, QString, QString, QString) -> QCoro::Task<MachineVerbOutcome> {
            co_return MachineVerbOutcome{};
        };
        // Both prompt verbs share this fake, so its message proves that a prompts route reached a
        // verb but not which of the two it was.
        const auto message = [](QString, QString, QString) -> QCoro::Task<MachineVerbOutcome> {
            co_return MachineVerbOutcome{std::nullopt, std::nullopt, JsonValue(Json::object({{"message", "ASKED: ok"}}))};
        };
        verbs.prompts = message;
        verbs.promptsSubmit = message;
        MachineSessionHooks hooks;
        // Label and name are joined into one string, so one comparison covers both: label "svc"
        // with name "Build box" is recorded as "svc=Build box".
        hooks.onName = [this](const QString& label, const QString& name) { calls.names.push_back(label + '=' + name); };
        hooks.onDeclare = [this](const QString& label, const DeclaredServiceSpec& declared) {
            calls.declared.push_back({label, declared.workdir, declared.runCommand});
        };
        // No label ever has a serve error here, so a serve_error in a reply must come from the
        // server's own check of the path.
        hooks.serveErrorOf = [](const QString&) { return std::optional<QString>(); };
        hooks.serveOkOf = [](const QString&) { return std::optional(QStringLiteral("declared")); };
        server = std::make_unique<MachineChannelServer>(std::move(verbs), inbox, presence, std::move(hooks), scheduler);
        // The port is known only once start() returns. The Host header and every client connection
        // depend on it, so no request can be built before this line.
        port = server->start();
    }

    QByteArray bearer() const { return "Authorization: Bearer " + server->token().toLatin1(); }
    // The port belongs in the header because the server compares it too: the right address with
    // port + 1 is refused with 403.
    QByteArray host() const { return "Host: 127.0.0.1:" + QByteArray::number(port); }

    // Writes the request by hand, so a test decides exactly which headers go out. Nothing but
    // Content-Length is added, not even Host or the token, and each call opens a connection of its
    // own.
    RawHttpResponse raw(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers,
                        const QByteArray& body = {}) {
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\n";
        for (const QByteArray& header : headers) request += header + "\r\n";
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        RawHttpClient client(port);
        client.send(request);
        std::optional<RawHttpResponse> response = client.next();
        EXPECT_TRUE(response.has_value()) << method.constData() << ' ' << path.constData();
        // The expectation above does not end the test, so a missing reply is replaced by an empty
        // one and the caller's own checks then fail instead of reading an empty optional.
        return response.value_or(RawHttpResponse{});
    }
    // Takes the body as bytes so that a test can send what dumpJson would never produce, such as
    // cut-off JSON or broken UTF-8. The overload below serializes a proper value and ends up here.
    RawHttpResponse post(const QByteArray& path, const QByteArray& body) { return raw("POST", path, {host(), bearer()}, body); }
    RawHttpResponse post(const QByteArray& path, const Json& body) { return post(path, dumpJson(body)); }
    static Json bodyOf(const RawHttpResponse& response) { return parseJson(response.body).value_or(Json()); }
    // The pid is fixed, so two calls with the same cwd describe the same session and get the same
    // id back. Without a session_id in the reply the result is an empty string.
    QString registerSession(const QString& cwd, const QString& agent = {}) {
        const Json reply = bodyOf(post("/v1/session", Json::object({{"pid", 4242}, {"cwd", cwd}, {"agent", agent}})));
        return QString::fromStdString(reply.value("session_id", std::string()));
    }

    // Declared ahead of the inbox and presence because both are constructed with it, and members
    // are initialised in order of declaration.
    FakeClock clock;
    std::shared_ptr<QtScheduler> scheduler = std::make_shared<QtScheduler>();
    MachineInbox inbox{clock};
    SessionPresence presence{clock, [](const QString&) { return true; }};
    McsCalls calls;
    // Declared after the inbox, presence and calls, so it is destroyed before them. Its verbs and
    // hooks hold the fixture's this and write to calls, which therefore has to live longer.
    std::unique_ptr<MachineChannelServer> server;
    quint16 port = 0;
};

TEST_F(MachineChannelServerTest, only_the_exact_bearer_token_gets_in) {
    const QByteArray token = server->token().toLatin1();
    ASSERT_EQ(token.size(), 43);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(server->token()).hasMatch());
    // Each list carries a correct Host, so the 401 can only be due to the Authorization header.
    // The entries each miss the right form by one detail: for example, the prefix case sends 42 of
    // the 43 characters.
    const QList<std::pair<const char*, QList<QByteArray>>> refused = {
        {"no header", {host()}},
        {"two spaces", {host(), "Authorization: Bearer  " + token}},
        {"lower-case scheme", {host(), "Authorization: bearer " + token}},
        {"prefix", {host(), "Authorization: Bearer " + token.left(42)}},
        {"suffix", {host(), "Authorization: Bearer " + token + "x"}},
        {"basic", {host(), "Authorization: Basic " + token}},
        {"no scheme", {host(), "Authorization: " + token}},
    };
    // All variants must give the same status and the same body, so the reply does not tell the
    // caller which part of the header was wrong.
    for (const auto& [name, headers] : refused) {
        const RawHttpResponse response = raw("POST", "/v1/token", headers, "{}");
        EXPECT_EQ(response.status, 401) << name;
        EXPECT_EQ(bodyOf(response), Json::object({{"error", "bad token"}})) << name;
    }
    // The attach host's liveness ping changes nothing either way.
    EXPECT_EQ(raw("POST", "/v1/ping", {host()}).status, 401);
    // There is no such route, yet the request without a token got 401 and not 404. The token is
    // therefore checked before the route, and an unauthorised caller cannot find out which routes
    // exist.
    EXPECT_EQ(raw("POST", "/v1/ping", {host(), bearer()}).status, 404);
    EXPECT_TRUE(calls.tokenLabels.isEmpty());
}

TEST_F(MachineChannelServerTest, foreign_hosts_and_origins_are_forbidden) {
    const QByteArray ownPort = QByteArray::number(port);
    // A name that merely begins with an allowed one, such as localhost.evil.example.com, must
    // fail, so the whole host has to be compared. "null" is what browsers send as the Origin of an
    // opaque page. Upper-case LOCALHOST passes because host names ignore case.
    const QList<std::pair<QByteArray, int>> cases = {
        {"Host: evil.example.com:" + ownPort, 403},
        {"Host: 127.0.0.1:" + QByteArray::number(port + 1), 403},
        {"Origin: http://evil.example.com", 403},
        {"Origin: http://localhost.evil.example.com", 403},
        {"Origin: http://127.0.0.1.evil.example.com", 403},
        {"Origin: null", 403},
        {"Origin: http://localhost:" + ownPort, 200},
        {"Host: LOCALHOST:" + ownPort, 200},
    };
    for (const auto& [header, status] : cases) {
        // The token is right in every case, so a 403 can only come from the header under test.
        QList<QByteArray> headers = {bearer(), header};
        // An Origin case still needs a valid Host. A Host case must not get a second one, since
        // the request would then carry two conflicting values.
        if (!header.startsWith("Host")) headers.push_back(host());
        const RawHttpResponse response = raw("POST", "/v1/token", headers, "{}");
        EXPECT_EQ(response.status, status) << header.constData();
        if (status == 403) {
            EXPECT_EQ(bodyOf(response), Json::object({{"error", "forbidden origin"}}));
        }
    }
    // No Origin at all is what the shim sends.
    EXPECT_EQ(raw("POST", "/v1/token", {host(), bearer()}, "{}").status, 200);
}

// Empty path segments are dropped before matching, so "/v1/send/" and "//v1//fetch" reach the same
// verbs as the plain paths.
TEST_F(MachineChannelServerTest, routes_take_empty_segments_and_refuse_everything_else) {
    EXPECT_EQ(post("/v1/send/", Json::object({{"text", "hi"}})).status, 200);
    EXPECT_EQ(post("//v1//fetch", Json::object({{"conversation", "cnv_1"}})).status, 200);
    EXPECT_EQ(bodyOf(post("/v1/prompts/submit", Json::object())).value("message", ""), "ASKED: ok");
    // A known path with the wrong method gets the same 404 and text as an unknown path, not a 405.
    // An extra segment, another version and a path without a verb are refused alike.
    for (const auto& [method, path] : QList<std::pair<QByteArray, QByteArray>>{
             {"GET", "/v1/send"}, {"POST", "/v1/send/x"}, {"POST", "/v2/send"}, {"POST", "/v1"}, {"PUT", "/v1/token"}}) {
        const RawHttpResponse response = raw(method, path, {host(), bearer()}, "{}");
        EXPECT_EQ(response.status, 404) << method.constData() << ' ' << path.constData();
        EXPECT_EQ(bodyOf(response), Json::object({{"error", "no such route"}}));
    }
    // The one send came from "/v1/send/" above. GET /v1/send and POST /v1/send/x must not have
    // added to it.
    EXPECT_EQ(calls.sends.size(), 1);
}

// An empty body, or valid JSON that is not an object, is read as an object without keys, so the
// verb's own checks decide. "[]" therefore passes for token but gives "text is required" for
// notify. Only bytes that cannot be parsed are refused as a body.
TEST_F(MachineChannelServerTest, bodies_read_as_objects_or_are_refused) {
    EXPECT_EQ(post("/v1/token", QByteArray()).status, 200);
    EXPECT_EQ(post("/v1/token", QByteArray("[1, 2]")).status, 200);
    EXPECT_EQ(bodyOf(post("/v1/notify", QByteArray("[]"))).value("error", ""), "text is required");
    EXPECT_EQ(post("/v1/token", QByteArray("{not json")).status, 400);
    // The bytes FF and FE can never occur in UTF-8, so this body is refused although its JSON
    // structure is complete.
    EXPECT_EQ(post("/v1/notify", QByteArray("{\"text\": \"a\xff\xfe\"}")).status, 400);
    // One byte over the limit is enough for 413, a status of its own that tells size apart from
    // the 400 for bad content.
    EXPECT_EQ(post("/v1/token", QByteArray(int(MachineChannelServer::maxBodyBytes) + 1, ' ')).status, 413);
    // The two calls are the empty body and the array. Neither the malformed body nor the oversized
    // one got as far as the verb.
    EXPECT_EQ(calls.tokenLabels.size(), 2);
    EXPECT_TRUE(calls.notifyLabels.isEmpty());
}

TEST_F(MachineChannelServerTest, each_verb_checks_its_values) {
    // An empty error means that only the status is compared, which is how the accepted cases are
    // written.
    struct Case {
        const char* path;
        Json body;
        int status;
        std::string error;
    };
    // Seven CJK characters are refused while twelve Latin letters pass further down, so the limit
    // goes by width on the button and not by a plain count of characters.
    const std::string tooLong =
        "option \"一二三四五六七\" is too long for a button — keep each one within about six CJK characters or "
        "twelve Latin characters";
    // Several cases sit right at a limit: one and five options against the allowed 2-4, ten files
    // against nine, and "cnv_" with nothing after the prefix. Text of blanks only counts as
    // missing. A Windows drive path is accepted as absolute alongside the POSIX form.
    const std::vector<Case> cases = {
        {"/v1/ask", Json::object(), 400, "question is required"},
        {"/v1/ask", {{"question", "q"}, {"options", {"one"}}}, 400,
         "options must be 2-4 entries, or absent for a free-form question"},
        {"/v1/ask", {{"question", "q"}, {"options", {"a", "b", "c", "d", "e"}}}, 400,
         "options must be 2-4 entries, or absent for a free-form question"},
        {"/v1/ask", {{"question", "q"}, {"options", {"一二三四五六七", "b"}}}, 400, tooLong},
        {"/v1/ask", {{"question", "q"}, {"options", {"abcdefghijkl", " b  c "}}}, 200, ""},
        {"/v1/notify", {{"text", "  "}}, 400, "text is required"},
        {"/v1/send", Json::object(), 400, "give text, files, mentions, or any mix"},
        {"/v1/send", {{"files", Json(std::vector<std::string>(10, "/tmp/a.png"))}}, 400,
         "at most 9 files per send — split into several calls instead"},
        {"/v1/send", {{"files", {"out/a.png"}}}, 400,
         "file paths must be absolute (got \"out/a.png\") — the app and your session have different working directories"},
        {"/v1/send", {{"files", {"C:\\x.png"}}}, 200, ""},
        {"/v1/fetch", {{"conversation", " "}}, 400, "conversation (a cnv_… id) is required"},
        {"/v1/away", {{"away", "yes"}}, 400, "away (bool) is required"},
        {"/v1/transcript", {{"conversation", "cnv_"}}, 400,
         "conversation must be a cnv_… id — list them via the token tool and GET /v1/conversations; titles are not "
         "addresses"},
    };
    for (const Case& c : cases) {
        const RawHttpResponse response = post(c.path, c.body);
        EXPECT_EQ(response.status, c.status) << c.path << ' ' << c.body.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(bodyOf(response).value("error", ""), c.error) << c.body.dump();
        }
    }
    // Of the five ask cases only the last one may reach the verb. It also shows the clean-up of
    // option texts: " b  c " loses its outer blanks and keeps a single inner one.
    ASSERT_EQ(calls.asks.size(), 1);
    EXPECT_EQ(calls.asks[0].options, (QStringList{QStringLiteral("abcdefghijkl"), QStringLiteral("b c")}));
    EXPECT_EQ(bodyOf(post("/v1/away", Json::object({{"away", true}}))),
              Json::object({{"ok", true}, {"away", true}, {"sessions_told", 2}}));
}

TEST_F(MachineChannelServerTest, numbers_are_clamped_and_rounded) {
    // Of the danger entries 0, 1, 9 and "2" only 0 is left. 9 lies beyond the two options and "2"
    // is a string, but 1 is dropped as well although it is a valid index.
    post("/v1/ask", Json::object({{"question", "q"}, {"options", {"a", "b"}}, {"danger_options", {0, 1, 9, "2"}},
                                  {"patience_minutes", 0.2}}));
    post("/v1/ask", Json::object({{"question", "q"}, {"patience_minutes", 10000}}));
    post("/v1/ask", Json::object({{"question", "q"}}));
    ASSERT_EQ(calls.asks.size(), 3);
    EXPECT_EQ(calls.asks[0].dangerIndices, QList<int>{0});
    // Patience is held between 1 and 720 minutes: 0.2 is raised to 1 and 10000 is lowered to 720.
    // A request without the field gets 120.
    EXPECT_EQ(calls.asks[0].patience, std::chrono::minutes(1));
    EXPECT_EQ(calls.asks[1].patience, std::chrono::minutes(720));
    EXPECT_EQ(calls.asks[2].patience, std::chrono::minutes(120));
    EXPECT_TRUE(calls.asks[2].options.isEmpty());

    // The expected results in order are 1, 50, 3 and 20. 0 and 99 are moved to the nearest bound,
    // 2.5 is rounded up, and "7" is a string, so it counts as absent and gives the default of 20.
    for (const Json& limit : {Json(0), Json(99), Json(2.5), Json("7")})
        post("/v1/fetch", Json::object({{"conversation", "cnv_1"}, {"limit", limit}}));
    const QList<int> limits = {calls.fetches[0].second, calls.fetches[1].second, calls.fetches[2].second,
                               calls.fetches[3].second};
    EXPECT_EQ(limits, (QList<int>{1, 50, 3, 20}));
}

// An agent name is trimmed and lower-cased, so "  Build-Bot " becomes "build-bot", and one with a
// blank inside, like "a b", becomes the empty label. A known session's label "ops" wins over the
// agent sent along with it.
TEST_F(MachineChannelServerTest, the_label_comes_from_a_known_session_else_from_agent) {
    post("/v1/token", Json::object({{"agent", "  Build-Bot "}}));
    post("/v1/token", Json::object({{"agent", "a b"}}));
    const QString session = registerSession(QStringLiteral("/work/p"), QStringLiteral("ops"));
    post("/v1/token", Json::object({{"agent", "other"}, {"session_id", session}}));
    // An unknown session id does not fail the request. The label falls back to the agent, and
    // session_unknown tells the caller that the id is no longer of use.
    const Json unknown = bodyOf(post("/v1/token", Json::object({{"agent", "other"}, {"session_id", "nope"}})));
    EXPECT_EQ(calls.tokenLabels, (QStringList{"build-bot", "", "ops", "other"}));
    EXPECT_EQ(unknown.value("session_unknown", false), true);
    EXPECT_FALSE(unknown.contains("inbox"));
}

TEST_F(MachineChannelServerTest, the_session_verb_registers_and_declares) {
    const QString first = registerSession(QStringLiteral("/work/p"));
    EXPECT_EQ(first.size(), 8);
    // The same pid and cwd must give the same id, so a client that registers again keeps its
    // session and whatever is waiting for it.
    EXPECT_EQ(registerSession(QStringLiteral("/work/p")), first);

    struct Case {
        Json body;
        int status;
    };
    // The cases are a missing pid, a fractional one, an empty cwd and a pid sent as a string.
    // Numbers are not rounded here as they are for limit, because a pid identifies a process.
    for (const Case& c : std::vector<Case>{{{{"cwd", "/x"}}, 400}, {{{"pid", 12.5}, {"cwd", "/x"}}, 400},
                                           {{{"pid", 1}, {"cwd", ""}}, 400}, {{{"pid", "1"}, {"cwd", "/x"}}, 400}}) {
        const RawHttpResponse response = post("/v1/session", c.body);
        EXPECT_EQ(response.status, c.status) << c.body.dump();
        EXPECT_EQ(bodyOf(response).value("error", ""), "pid (int) and cwd (string) are required");
    }

    // A relative path is answered inside the reply through serve_error, and onDeclare must not
    // run, so nothing is declared for it.
    const Json relative =
        bodyOf(post("/v1/session", Json::object({{"pid", 7}, {"cwd", "/w"}, {"serve", "relative/dir"}})));
    EXPECT_EQ(relative.value("serve_error", ""), "serve must be an absolute path, got \"relative/dir\"");
    EXPECT_FALSE(relative.contains("serve_ok"));
    EXPECT_TRUE(calls.declared.isEmpty());

    // The run command is trimmed, and the control characters and double blank in the name shrink
    // to one blank, "Build box". The blanks after \x02 also end the escape, which would otherwise
    // take in the b of "box" as a hex digit.
    const Json declared = bodyOf(post("/v1/session", Json::object({{"pid", 8}, {"cwd", "/w"}, {"agent", "svc"},
                                                                   {"serve", "/srv/app"}, {"run", " make run "},
                                                                   {"name", "Build\x01\x02  box"}})));
    EXPECT_EQ(calls.declared, (QList<QStringList>{{"svc", "/srv/app", "make run"}}));
    EXPECT_EQ(declared.value("serve_ok", ""), "declared");
    EXPECT_FALSE(declared.contains("ok"));
    EXPECT_EQ(calls.names, QStringList{"svc=Build box"});

    // The id becomes an argument of the program: an option is never one.
    const Json help = bodyOf(post("/v1/session", Json::object({{"pid", 9}, {"cwd", "/w"}, {"host", "claudecode"},
                                                               {"host_session_id", "--help"}})));
    // Presence is asked directly because the reply does not show the stored host fields. The
    // session must still be registered with its host, with only the option-like id left out.
    const auto registered = presence.byId(QString::fromStdString(help.value("session_id", std::string())));
    ASSERT_TRUE(registered.has_value());
    EXPECT_FALSE(registered->hostSessionId.has_value());
    EXPECT_EQ(registered->host, QStringLiteral("claudecode"));
}

// A session's items ride on the next successful reply and are gone after it, so a reply that
// reports an error must leave them in place or the message would be lost.
TEST_F(MachineChannelServerTest, inbox_items_leave_only_with_a_reply_that_carries_them) {
    const QString session = registerSession(QStringLiteral("/work/p"));
    inbox.leaveFor(session, QStringLiteral("OWNER_SAID: look at the logs"));

    // A refused request keeps them.
    EXPECT_EQ(post("/v1/notify", Json::object({{"session_id", session}})).status, 400);
    // Here the verb does run and then fails, unlike the request above, which is refused before any
    // verb is called. Both must keep the items.
    calls.failSend = true;
    EXPECT_EQ(post("/v1/send", Json::object({{"session_id", session}, {"text", "x"}})).status, 400);
    EXPECT_EQ(raw("POST", "/v1/notify", {host(), "Authorization: Bearer nope"}, dumpJson(Json::object(
                                                                                   {{"session_id", session}})))
                  .status,
              401);
    EXPECT_TRUE(inbox.hasFor(session));

    // A muted channel is a normal outcome, not an error: the reply says ok false with the reason
    // and still carries the inbox, so the items leave with it.
    calls.notifyBlocked = QStringLiteral("CHANNEL_MUTED: off");
    const Json reply = bodyOf(post("/v1/notify", Json::object({{"session_id", session}, {"text", "done"}})));
    EXPECT_EQ(reply.value("ok", true), false);
    EXPECT_EQ(reply.value("blocked", ""), "CHANNEL_MUTED: off");
    EXPECT_TRUE(QString::fromStdString(reply.value("inbox", "")).startsWith(QStringLiteral("OWNER_INBOX")));
    EXPECT_FALSE(inbox.hasFor(session));
    EXPECT_FALSE(bodyOf(post("/v1/token", Json::object({{"session_id", session}}))).contains("inbox"));
}

TEST_F(MachineChannelServerTest, the_discovery_file_is_private_and_holds_port_and_token) {
    QTemporaryDir root;
    // This folder does not exist yet, so writeDiscovery has to create it and its permissions are
    // the server's doing.
    const QString folder = root.path() + QStringLiteral("/support");
    const QString file = folder + QStringLiteral("/machine_channel.json");
    server->writeDiscovery(file);
    const Json content = parseJson([&] {
                             QFile handle(file);
                             handle.open(QIODevice::ReadOnly);
                             return handle.readAll();
                         }())
                             .value_or(Json());
    EXPECT_EQ(content, Json::object({{"version", 1}, {"port", port}, {"token", server->token()}}));
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The file must not be executable by its owner either. The folder check below leaves the
    // owner's execute bit out of its mask, because a directory cannot be entered without it.
    EXPECT_EQ(QFile::permissions(file) & (others | QFileDevice::ExeOwner), QFileDevice::Permissions());
    EXPECT_EQ(QFile::permissions(folder) & others, QFileDevice::Permissions());
    EXPECT_EQ(MachineChannelServer::readDiscoveryToken(file), server->token());

    server->stop();
    EXPECT_FALSE(server->port().has_value());
    QTcpSocket late;
    // The fixture's port still holds the old number although the server no longer reports one, so
    // this connection must fail. The five seconds are only an upper bound for the wait.
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_FALSE(late.waitForConnected(5000));
}

}  // namespace
}  // namespace ostrel::test
