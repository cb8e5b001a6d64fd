/*
 * Drives the embedded browser through its method channel against small local servers, covering
 * renders, time-outs, the request filter, sign-in windows and the clearing of site data. A test
 * calls start() to put the channel on the fixture's bus, then call() waits for an answer or
 * failureCode() for a refusal. The servers record what they were asked, so many checks rest on the
 * requests and cookies that arrived. Chromium reads its environment once, so the sandbox switch
 * and the proxy must be set before the first profile starts. Time-out cases run on a fake
 * scheduler that they advance by hand.
 */
#include "app/features/local_agents/logic/eyes/fetch_host_guard.h"
#include "app/features/local_agents/logic/eyes/mini_browser_page_renderer.h"
#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/json/json.h"
#include "app/framework/time/scheduler.h"
#include "host/channels/mini_browser_channel.h"
#include "host/mini_browser/door_window_controller.h"
#include "host/mini_browser/mini_browser_handler.h"
#include "host/mini_browser/mini_browser_page.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/temp_roots.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTest>
#include <QWebEngineProfile>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

// Before the application object exists, which the shared test main makes.
const bool kMiniBrowserTestEnvironment = [] {
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // The value only gives the fixture something to assert; the work is the side effect of this
    // initialiser, which runs before main.
    return true;
}();

using namespace std::chrono_literals;

/// Pages of named sites (a.b.test, ab.test, ...) for cookies of several sites: the browser reaches
/// every name through this server as its proxy (loopback addresses bypass proxies and stay
/// direct). Chromium reads its proxy once, when the first profile starts, so the server is made
/// before any test runs.
class NamedSitesEnvironment : public ::testing::Environment {
public:
    // GoogleTest runs this once, ahead of the first test, so the proxy flag is in place before a
    // browser can start.
    void SetUp() override {
        server = std::make_unique<test::CannedHttpServer>([](const test::CannedRequest& request) -> std::optional<test::CannedReply> {
            // A request sent to a proxy names the full address as its target, so the site's host
            // can be read from it even though no such host exists.
            const QUrl url(QString::fromUtf8(request.target));
            QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "text/html"}};
            if (url.path() == "/set-site-cookies") {
                // A cookie with a Domain goes to b.test and the names below it, while the one
                // without goes back only to the host that set it. The clearing test needs both
                // kinds.
                headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("parent=1; Domain=b.test; Path=/")));
                headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("own=1; Path=/")));
            } else if (url.path() == "/set-cookie") {
                // The value names the host that set it, so a test can tell whose cookie came back.
                headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("from=" + url.host().toUtf8() + "; Path=/")));
            }
            return test::CannedReply{.status = 200, .headers = headers, .body = QByteArray("<p>" + url.toEncoded() + "</p>")};
        });
        // The server has to exist first, since its port is part of the flag.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--proxy-server=http://127.0.0.1:" + QByteArray::number(server->port()));
    }
    void TearDown() override { server.reset(); }

    /// The Cookie header of the last request for `url`.
    QByteArray cookieSentTo(const QString& url) const {
        // A later match replaces an earlier one, so the last request wins. The result is also
        // empty when the address was never asked for, so an empty answer alone does not prove that
        // a page was loaded.
        QByteArray cookie;
        for (const test::CannedRequest& request : server->requests())
            if (QUrl(QString::fromUtf8(request.target)) == QUrl(url)) cookie = request.header("Cookie");
        return cookie;
    }

    std::unique_ptr<test::CannedHttpServer> server;
};

// GoogleTest takes ownership of the environment and deletes it; this pointer is only borrowed by
// the tests.
NamedSitesEnvironment* const kNamedSites =
    static_cast<NamedSitesEnvironment*>(::testing::AddGlobalTestEnvironment(new NamedSitesEnvironment));

// The render script's contract in its smallest form: answer the page's HTML a moment after load.
const QString kAnswerAfterLoad = QStringLiteral(
    "setTimeout(function(){ globalThis.__ostrelEyes = document.documentElement.outerHTML; }, 300);");

test::CannedReply htmlReply(const QByteArray& body, QList<QPair<QByteArray, QByteArray>> headers = {}) {
    headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
    return test::CannedReply{.status = 200, .headers = headers, .body = body};
}

// Drops the query, so "/late?x=1" is handled as "/late".
QByteArray requestPath(const test::CannedRequest& request) { return request.target.split('?').first(); }

// Members are destroyed in reverse order: the channel goes first, then the bus, the server and the
// temporary folders. A browser still running therefore never outlives the server or the folders it
// was using.
class MiniBrowserHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kMiniBrowserTestEnvironment); }

    /// The channel as the host registers it; the first call opens the plug-in, this program's own
    /// copy of it.
    void start(std::shared_ptr<Scheduler> scheduler = std::make_shared<QtScheduler>(), QStringList admitted = {}) {
        // The test server is on a loopback address, which the policy blocks unless its exact
        // origin is admitted. Without this line the ordinary renders would be refused.
        admitted.prepend(server.origin());
        channel = std::make_unique<host::MiniBrowserChannel>(
            bus, QStringLiteral(OSTREL_MINI_BROWSER_PLUGIN),
            host::MiniBrowserOptions{.scheduler = std::move(scheduler), .policy = std::make_shared<PublicFetchPolicy>(admitted)});
    }
    /// The browser behind the channel, once a call has made it.
    host::MiniBrowserHandler& browser() const { return dynamic_cast<host::MiniBrowserHandler&>(*channel->backend()); }
    // The backend is checked first because browser() dereferences it, so this may be asked before
    // a call has made the browser.
    bool doorOpen() const { return channel->backend() && browser().doors().isOpen(); }

    QCoro::Task<QVariant> invoke(const QString& method, const QVariant& arguments = {}) {
        return bus.invoke(ChannelSide::App, QStringLiteral("minibrowser"), method, arguments);
    }
    QVariant call(const QString& method, const QVariant& arguments = {}) {
        return runTask(invoke(method, arguments), 60s);
    }
    QVariantMap renderArgs(const QString& path, const QString& script = kAnswerAfterLoad) const {
        // A first render starts the browser's processes, which a loaded machine can hold up past
        // the default 20 s; these cases are not about the time-out.
        return {{"url", QString(server.origin() + path)}, {"script", script}, {"timeoutMs", 90000}};
    }
    /// The error code of a call that fails, or "" when it answers.
    QString failureCode(const QString& method, const QVariant& arguments) {
        // Only PlatformException is turned into a code; others pass through to the test. When the
        // call answers, lastMessage keeps the text of the previous failure, so read it only after
        // a code came back.
        try {
            call(method, arguments);
        } catch (const PlatformException& e) {
            lastMessage = e.errorMessage();
            return e.code();
        }
        return {};
    }
    bool served(const QByteArray& path) const {
        for (const test::CannedRequest& request : server.requests())
            if (requestPath(request) == path) return true;
        return false;
    }
    QByteArray cookieSentTo(const QByteArray& path) const {
        // Keeps the cookie of the last matching request; empty when the path was never served or
        // came without cookies.
        QByteArray cookie;
        for (const test::CannedRequest& request : server.requests())
            if (requestPath(request) == path) cookie = request.header("Cookie");
        return cookie;
    }

    // The server calls this through the fixture for each request, so a derived fixture changes the
    // pages by overriding it.
    virtual std::optional<test::CannedReply> page(const test::CannedRequest& request) {
        const QByteArray path = requestPath(request);
        if (path == "/set-cookie") return htmlReply("<p>signed in</p>", {{"Set-Cookie", "sid=door; Path=/"}});
        // A cookie of another name, so that a leak from a private render can be told apart from
        // the door's sign-in.
        if (path == "/private-cookie") return htmlReply("<p>private</p>", {{"Set-Cookie", "trace=private; Path=/"}});
        if (path == "/late")
            return htmlReply(
                "<body><p>shell</p><script>window.__ostrelEyes = 'forged';"
                "setTimeout(function(){ var p = document.createElement('p'); p.textContent = 'late text';"
                " document.body.appendChild(p); }, 50);</script></body>");
        if (path == "/forbidden")
            return test::CannedReply{.status = 403,
                                     .headers = {{"Content-Type", "text/html"}},
                                     .body = "<p>Please <a href=\"/login\">sign in</a> first.</p>"};
        // The path appears in the page itself, which lets a test see from the returned HTML which
        // page was rendered.
        return htmlReply(QByteArray("<title>" + path + "</title><p>page " + path + "</p>"));
    }

    test::TempRoots roots;
    test::CannedHttpServer server{[this](const test::CannedRequest& request) { return page(request); }};
    MethodChannelBus bus;
    std::unique_ptr<host::MiniBrowserChannel> channel;
    QString lastMessage;
};

TEST_F(MiniBrowserHandlerTest, RequestFilterTable) {
    const PublicFetchPolicy policy({QStringLiteral("http://127.0.0.1:8123")});
    struct Case {
        const char* url;
        bool blocked;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:8124/x.png", true},
        {"http://127.0.0.1:8123/admitted", false},
        {"https://[::1]/", true},
        {"http://[::ffff:10.0.0.1]/", true},
        {"http://10.0.0.5/", true},
        {"http://192.168.1.1/", true},
        {"http://169.254.169.254/latest", true},
        {"http://[fe80::1]/", true},
        {"http://[fc00::1]/", true},
        {"http://0.0.0.0/", true},
        {"http://2130706433/", true},
        {"http://127.1/", true},
        {"http://localhost:8123/", true},
        {"ws://foo.localhost/socket", true},
        {"http://example.com/", false},
        {"https://93.184.216.34/", false},
        {"data:text/html,hello", false},
        {"about:blank", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::miniBrowserBlocksRequest(QUrl(QString::fromLatin1(c.url)), policy), c.blocked) << c.url;
}

TEST_F(MiniBrowserHandlerTest, CookieSiteMatchingTable) {
    struct Case {
        const char* domain;
        const char* host;
        bool matches;
    };
    // Names match when they are equal or one is a parent of the other, in either direction,
    // ignoring case and a leading dot. The comparison goes by whole labels: "ab.c" ends in the
    // letters of "b.c" but is a different site. An empty name on either side matches nothing.
    const Case cases[] = {
        {"b.c", "b.c", true},     {".b.c", "a.b.c", true}, {"b.c", "B.C", true},   {"B.C", "b.c", true},
        {"b.c", "ab.c", false},   {"a.b.c", "b.c", true},  {"ab.c", "b.c", false}, {"b.c", "c", true},
        {"b.c", "", false},       {"", "b.c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::cookieBelongsToSite(QString::fromLatin1(c.domain), QString::fromLatin1(c.host)), c.matches)
            << c.domain << " / " << c.host;
}

TEST_F(MiniBrowserHandlerTest, BadArgumentsAreRefusedBeforeAnythingLoads) {
    start();
    struct Case {
        const char* name;
        QString method;
        QVariant arguments;
        QString message;
    };
    // Valid script and address are shared by the cases, so each refusal comes from the one
    // argument that is wrong.
    const QString script = QStringLiteral("1");
    const QString url = server.origin() + QStringLiteral("/a");
    // Types are checked, not converted: the number 5 is no address and the text "yes" is no
    // boolean. Relative addresses and file: addresses are refused like missing ones.
    const std::vector<Case> cases = {
        {"render without a map", "render", QVariantList{url, script}, "url + script required"},
        {"render without url", "render", QVariantMap{{"script", script}}, "url + script required"},
        {"render with a relative url", "render", QVariantMap{{"url", "/a"}, {"script", script}}, "url + script required"},
        {"render of a file", "render", QVariantMap{{"url", "file:///etc/passwd"}, {"script", script}}, "url + script required"},
        {"render with a number as url", "render", QVariantMap{{"url", 5}, {"script", script}}, "url + script required"},
        {"render with an empty script", "render", QVariantMap{{"url", url}, {"script", ""}}, "url + script required"},
        {"render with private as text", "render", QVariantMap{{"url", url}, {"script", script}, {"private", "yes"}},
         "url + script required"},
        {"door without url", "openDoor", QVariantMap{{"site", "a"}}, "url required"},
        {"door of a file", "openDoor", QVariantMap{{"url", "file:///etc/passwd"}}, "url required"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureCode(c.method, c.arguments), "BAD_ARGS") << c.name;
        EXPECT_EQ(lastMessage, c.message) << c.name;
    }
    // A refusal must come before any loading, so not even the valid address may have been
    // requested.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(doorOpen());
    // An unknown method raises a different exception from a bad argument, which failureCode()
    // would not catch.
    EXPECT_THROW(call("reload"), NotImplementedException);
}

TEST_F(MiniBrowserHandlerTest, RendersWhatTheScriptLeavesInItsOwnWorld) {
    start();
    // The page writes its content late and forges an answer in its own world.
    const QString script = QStringLiteral(
        "setTimeout(function(){ globalThis.__ostrelEyes = JSON.stringify({size: innerWidth + 'x' + innerHeight,"
        " text: document.body.innerText}); }, 300);");
    const QVariantMap answer = call("render", renderArgs("/late?x=1", script)).toMap();
    // The html field carries whatever string the script left, so a script can hand back JSON
    // through it.
    const std::optional<Json> posted = parseJson(answer.value("html").toString().toUtf8());
    ASSERT_TRUE(posted.has_value()) << answer.value("html").toString().toStdString();
    // The page is laid out in a viewport of 1440 x 900.
    EXPECT_EQ((*posted)["size"], "1440x900");
    // The page adds this paragraph 50 ms after its own script ran, and the render script reads
    // only after 300 ms. An answer taken right at load would lack it.
    EXPECT_NE((*posted)["text"].get<std::string>().find("late text"), std::string::npos);
    EXPECT_EQ(answer.value("finalUrl").toString(), QString(server.origin() + "/late?x=1"));
    // QVariantMap keeps its keys sorted, so this list also proves that the answer has no further
    // fields.
    EXPECT_EQ(answer.keys(), (QStringList{"finalUrl", "html"}));

    // The reader's own script: it waits, scrolls and leaves the HTML with the script bodies emptied.
    const QString html = call("render", renderArgs("/late", kPageRenderScript())).toMap().value("html").toString();
    EXPECT_TRUE(html.contains("late text")) << html.toStdString();
    // The word stands in the source of the page's script as well, so it is gone only if the forged
    // value was ignored and the script bodies were emptied.
    EXPECT_FALSE(html.contains("forged")) << html.toStdString();
    EXPECT_TRUE(html.contains("<script></script>")) << html.toStdString();
}

TEST_F(MiniBrowserHandlerTest, AValueThatIsNoStringAnswersEmptyAndAnErrorPageWithContentRenders) {
    start();
    // The script did leave a value, but it is a number. It becomes an empty html instead of being
    // turned into the text 42.
    const QVariantMap number = call("render", renderArgs("/n", "globalThis.__ostrelEyes = 42;")).toMap();
    EXPECT_EQ(number.value("html").toString(), QString());
    // A sign-in wall answered 403 is what the reader needs to see, not a navigation failure.
    const QVariantMap wall = call("render", renderArgs("/forbidden")).toMap();
    EXPECT_TRUE(wall.value("html").toString().contains("sign in")) << wall.value("html").toString().toStdString();
}

TEST_F(MiniBrowserHandlerTest, ASecondRenderWhileOneRunsIsBusyAndTheFirstStillAnswers) {
    start();
    auto first = std::make_shared<QVariant>();
    // The lambda captures nothing and takes the task and result as parameters, because parameters
    // are kept in the coroutine's own frame while captures live in the lambda object. The shared
    // pointer keeps the result alive on both sides.
    auto firstTask = [](QCoro::Task<QVariant> task, std::shared_ptr<QVariant> out) -> QCoro::Task<void> {
        *out = co_await std::move(task);
    };
    // QCoro tasks start running when they are made, so the first render is already under way when
    // the second is sent.
    QCoro::Task<void> running = firstTask(invoke("render", renderArgs("/first")), first);
    EXPECT_EQ(failureCode("render", renderArgs("/second")), "BUSY");
    EXPECT_EQ(lastMessage, "a page is already loading");
    runTask(std::move(running), 60s);
    EXPECT_TRUE(first->toMap().value("html").toString().contains("page /first"));
    // The refused render never reached the server, so it did not disturb the page being loaded.
    EXPECT_FALSE(served("/second"));
    // Answered, the page is blanked and the next render is accepted.
    EXPECT_TRUE(call("render", renderArgs("/third")).toMap().value("html").toString().contains("page /third"));
}

TEST_F(MiniBrowserHandlerTest, NavigationFailuresAnswerAtOnce) {
    quint16 closedPort = 0;
    {
        // Listening on port 0 lets the system pick a free port. Closing the probe at the end of
        // the block leaves a port on which nothing answers.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    // The dead address has to be admitted, or the request filter would stop it and the test would
    // never see a failed connection.
    start(std::make_shared<QtScheduler>(), {unreachable});
    EXPECT_EQ(failureCode("render", QVariantMap{{"url", QString(unreachable + "/")}, {"script", kAnswerAfterLoad}}), "NAV_FAILED");
    EXPECT_FALSE(lastMessage.isEmpty());
    // Still usable afterwards.
    EXPECT_TRUE(call("render", renderArgs("/after")).toMap().value("html").toString().contains("page /after"));
}

TEST_F(MiniBrowserHandlerTest, PagesCannotReachLoopbackServicesThePolicyDoesNotAdmit) {
    // A second loopback server whose origin is not admitted. It would answer gladly, so an empty
    // request list at the end means the browser never asked.
    test::CannedHttpServer outsider([](const test::CannedRequest&) { return htmlReply("<p>inside</p>"); });
    const QByteArray elsewhere = outsider.origin().toUtf8();
    // The same server under the name localhost, to show that a name is filtered as well as a
    // number.
    const QByteArray byName = "http://localhost:" + QByteArray::number(outsider.port());
    auto pages = [&](const test::CannedRequest& request) -> std::optional<test::CannedReply> {
        const QByteArray path = requestPath(request);
        if (path == "/redirect")
            return test::CannedReply{.status = 302, .headers = {{"Location", QByteArray(elsewhere + "/secret")}}, .body = {}};
        return htmlReply(QByteArray("<p>images</p><img src=\"" + elsewhere + "/a.png\"><img src=\"" + byName +
                                    "/b.png\"><iframe src=\"" + elsewhere + "/frame\"></iframe>"));
    };
    test::CannedHttpServer site(pages);
    start(std::make_shared<QtScheduler>(), {site.origin()});
    // The long bound is for a loaded machine starting the browser's processes; the refusals answer at once.
    auto args = [](const QString& url, bool privately = false) {
        return QVariantMap{{"url", url}, {"script", kAnswerAfterLoad}, {"timeoutMs", 90000}, {"private", privately}};
    };

    EXPECT_EQ(failureCode("render", args(site.origin() + "/redirect")), "NAV_FAILED");
    const QVariantMap images = call("render", args(site.origin() + "/images")).toMap();
    // Blocked images and frames do not fail the render; the page that asked for them is still
    // answered.
    EXPECT_TRUE(images.value("html").toString().contains("images"));
    EXPECT_EQ(failureCode("render", args(QString::fromUtf8(elsewhere + "/direct"))), "NAV_FAILED");
    // The same address once more as a private render, which has to be filtered like an ordinary
    // one.
    EXPECT_EQ(failureCode("render", args(QString::fromUtf8(elsewhere + "/direct"), true)), "NAV_FAILED");
    // The text after the check is evaluated only when it fails, so first() is not called on an
    // empty list.
    EXPECT_TRUE(outsider.requests().isEmpty()) << outsider.requests().first().target.toStdString();
}

class MiniBrowserTimeoutTest : public MiniBrowserHandlerTest {
protected:
    std::optional<test::CannedReply> page(const test::CannedRequest& request) override {
        const QByteArray path = requestPath(request);
        // These addresses only serve as signals: a request for one tells the test that the render
        // script is running.
        if (path.startsWith("/ran-")) return htmlReply("ok");
        // The 300 letters give the page enough content to be worth returning at the time-out; the
        // other page stays below that.
        if (path == "/long") return htmlReply(QByteArray("<body><h1>Long page</h1><p>" + QByteArray(300, 'x') + "</p></body>"));
        return htmlReply("<p>tiny</p>");
    }
    /// Renders a page whose script never answers, and tells the server once it ran.
    std::shared_ptr<QVariant> startSilentRender(const QString& path, std::optional<qint64> timeoutMs, int marker) {
        const QByteArray ran = "/ran-" + QByteArray::number(marker);
        // The script fetches the marker and leaves no answer, so only the time-out can end the
        // render.
        QVariantMap arguments = renderArgs(path, QStringLiteral("fetch('%1');").arg(QString::fromLatin1(ran)));
        // renderArgs() sets a long time-out. It is removed so that a case without a value really
        // tests the default.
        arguments.remove("timeoutMs");
        if (timeoutMs) arguments.insert("timeoutMs", *timeoutMs);
        auto outcome = std::make_shared<QVariant>();
        auto capture = [](QCoro::Task<QVariant> task, std::shared_ptr<QVariant> out) -> QCoro::Task<void> {
            // A failure is stored as text such as "error TIMEOUT", so one variant can hold either
            // outcome, and it stays invalid while the render is pending.
            try {
                *out = co_await std::move(task);
            } catch (const PlatformException& e) {
                *out = QString(QStringLiteral("error ") + e.code());
            }
        };
        renders.push_back(capture(invoke("render", arguments), outcome));
        // The test waits in real time for the marker before anyone moves the fake clock, so the
        // time-out does not pass while the browser is still starting.
        EXPECT_TRUE(QTest::qWaitFor([&] { return served(ran); }, 60000));
        return outcome;
    }

    std::shared_ptr<FakeScheduler> fake = std::make_shared<FakeScheduler>();
    // Holds the running tasks while a test advances the clock; they write their result into the
    // shared outcome.
    std::vector<QCoro::Task<void>> renders;
};

TEST_F(MiniBrowserTimeoutTest, ASilentPageIsAnsweredAtTheTimeoutWithItsHtmlWhenItHasEnough) {
    start(fake);
    struct Case {
        const char* path;
        std::optional<qint64> timeoutMs;
        std::chrono::milliseconds waits;
        const char* answer;
    };
    // No value means 20 seconds, and values below one second are raised to it: 500, 0 and -5 all
    // wait 1000 ms, while 1500 stays as it is. The page decides the rest: the long one is
    // returned, the tiny one fails.
    const Case cases[] = {
        {"/long", std::nullopt, 20000ms, "Long page"},
        {"/long", 500, 1000ms, "Long page"},
        {"/tiny", 0, 1000ms, "error TIMEOUT"},
        {"/tiny", -5, 1000ms, "error TIMEOUT"},
        {"/tiny", 1500, 1500ms, "error TIMEOUT"},
    };
    int marker = 0;
    for (const Case& c : cases) {
        renders.clear();
        // A new marker for each case, because the server keeps its old requests and a repeated
        // marker would count as seen at once.
        const auto outcome = startSilentRender(c.path, c.timeoutMs, ++marker);
        // Stops one millisecond short, at 19999 for the default, where nothing may have been
        // answered. The last millisecond below must then bring the answer, which fixes the limit
        // exactly.
        fake->advance(c.waits - 1ms);
        QCoreApplication::processEvents();
        EXPECT_FALSE(outcome->isValid()) << c.path;
        fake->advance(1ms);
        // Fetching the page's HTML still takes real time in the browser after the fake clock has
        // run out, so this is a real wait.
        ASSERT_TRUE(QTest::qWaitFor([&] { return outcome->isValid(); }, 60000)) << c.path;
        // A failure is plain text and an answer is a map with html, so both forms are looked at.
        EXPECT_TRUE(outcome->toString().contains(QString::fromLatin1(c.answer)) ||
                    outcome->toMap().value("html").toString().contains(QString::fromLatin1(c.answer)))
            << c.path << ": " << outcome->toString().toStdString();
    }
}

TEST_F(MiniBrowserHandlerTest, TheDoorAnswersTrueWhenItClosesAndFalseWhileOneIsOpen) {
    start();
    struct Case {
        const char* name;
        std::function<void(host::DoorWindow&)> close;
    };
    // Three ways of closing the window, which must end the pending call alike: clicking the
    // button, closing the window, and pressing Return on the focused button.
    const Case cases[] = {
        {"done", [](host::DoorWindow& window) { QTest::mouseClick(&window.doneButton(), Qt::LeftButton); }},
        {"close button", [](host::DoorWindow& window) { window.close(); }},
        {"return on done", [](host::DoorWindow& window) {
             window.doneButton().setFocus();
             QTest::keyClick(&window.doneButton(), Qt::Key_Return);
         }},
    };
    for (const Case& c : cases) {
        auto outcome = std::make_shared<QVariant>();
        auto capture = [](QCoro::Task<QVariant> task, std::shared_ptr<QVariant> out) -> QCoro::Task<void> {
            *out = co_await std::move(task);
        };
        // The call does not answer until the window closes, so it is started and left pending
        // while the test works with the window.
        QCoro::Task<void> door = capture(
            invoke("openDoor", QVariantMap{{"url", QString(server.origin() + "/door")}, {"site", "example.com"}, {"hintLabel", "Sign in here"}}),
            outcome);
        ASSERT_TRUE(QTest::qWaitFor([&] { return doorOpen(); }, 10000)) << c.name;
        host::DoorWindow& window = *browser().doors().window();
        EXPECT_EQ(window.windowTitle(), "example.com");
        EXPECT_EQ(window.doneButton().text(), "Done");
        EXPECT_EQ(window.hint(), "Sign in here");
        // A second door is refused at once with false instead of replacing the first or waiting
        // for it.
        EXPECT_EQ(call("openDoor", QVariantMap{{"url", QString(server.origin() + "/other")}}), QVariant(false)) << c.name;
        EXPECT_TRUE(window.isVisible());
        c.close(window);
        runTask(std::move(door), 30s);
        EXPECT_EQ(*outcome, QVariant(true)) << c.name;
        EXPECT_FALSE(doorOpen()) << c.name;
    }
}

TEST_F(MiniBrowserHandlerTest, ADoorSignInServesLaterRendersOfThatSiteButNoPrivateOne) {
    start();
    QCoro::Task<QVariant> door = invoke("openDoor", QVariantMap{{"url", QString(server.origin() + "/set-cookie")}, {"doneLabel", "Fertig"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return doorOpen(); }, 10000));
    EXPECT_EQ(browser().doors().window()->doneButton().text(), "Fertig");
    // Without a site argument the title is the host of the address.
    EXPECT_EQ(browser().doors().window()->windowTitle(), "127.0.0.1");
    // The window is open before its page has arrived. Closing it any earlier could lose the cookie
    // that the reply sets.
    ASSERT_TRUE(QTest::qWaitFor([&] { return browser().doors().window()->page().url().path() == "/set-cookie" &&
                                             !browser().doors().window()->page().isLoading(); }, 60000));
    browser().doors().window()->close();
    EXPECT_EQ(runTask(std::move(door), 30s), QVariant(true));

    call("render", renderArgs("/signed-in"));
    // The door and ordinary renders share one cookie store, which is what makes a sign-in useful
    // later.
    EXPECT_EQ(cookieSentTo("/signed-in"), "sid=door");

    QVariantMap offTheRecord = renderArgs("/private-cookie");
    offTheRecord.insert("private", true);
    call("render", offTheRecord);
    // The private render went to the same site but carried no sign-in.
    EXPECT_EQ(cookieSentTo("/private-cookie"), "");
    // A private render keeps nothing for the next one, private or not.
    offTheRecord.insert("url", QString(server.origin() + "/private-again"));
    call("render", offTheRecord);
    EXPECT_EQ(cookieSentTo("/private-again"), "");
    call("render", renderArgs("/signed-in-again"));
    // Only the door's cookie is sent: the one set during the private render did not reach the
    // shared store either.
    EXPECT_EQ(cookieSentTo("/signed-in-again"), "sid=door");
}

TEST_F(MiniBrowserHandlerTest, ClearSiteRemovesTheSiteCookiesAlsoFromAnEarlierRun) {
    start();
    call("render", renderArgs("/set-cookie"));
    call("render", renderArgs("/before"));
    // Proves that the cookie was there to begin with; otherwise its absence at the end would mean
    // nothing.
    ASSERT_EQ(cookieSentTo("/before"), "sid=door");
    // A new run of the app: the store does not list what it loaded from disk.
    channel.reset();
    // The new channel works on the same temporary folders as the one just destroyed, so it finds
    // the cookies that one saved.
    start();
    // The site's own address (port 80) cannot be visited to clear its storage: the revoke is not
    // confirmed, though the cookies are gone.
    EXPECT_EQ(call("clearSite", QVariantMap{{"host", "127.0.0.1"}}), QVariant(false));
    call("render", renderArgs("/after"));
    EXPECT_EQ(cookieSentTo("/after"), "");
}

TEST_F(MiniBrowserHandlerTest, ClearSiteAlsoClearsTheStorageASiteKeepsItsSessionIn) {
    start();
    // Takes a full address, since the named sites are reached through the proxy and not through
    // the fixture's own server.
    const auto render = [&](const char* url, const QString& script) {
        const QVariant answer =
            call("render", QVariantMap{{"url", QString::fromLatin1(url)}, {"script", script}, {"timeoutMs", 90000}});
        return answer.toMap().value("html").toString();
    };
    const QString keep = QStringLiteral(
        "localStorage.setItem('session','signed-in'); sessionStorage.setItem('tab','1');"
        "globalThis.__ostrelEyes = localStorage.getItem('session');");
    // A missing item is null, which is no string and would come back empty. String() turns it into
    // the text "null", so a cleared store can be told from a failed script.
    const QString read = QStringLiteral("globalThis.__ostrelEyes = String(localStorage.getItem('session'));");
    ASSERT_EQ(render("http://store.test/sign-in", keep), "signed-in");
    ASSERT_EQ(render("http://other.test/sign-in", keep), "signed-in");

    // True means the clearing was confirmed: this site can be visited on port 80 through the
    // proxy, so its storage could be cleared too.
    EXPECT_EQ(call("clearSite", QVariantMap{{"host", "store.test"}}), QVariant(true));
    EXPECT_EQ(render("http://store.test/after", read), "null");
    EXPECT_EQ(render("http://other.test/after", read), "signed-in") << "another site keeps its sign-in";
}

TEST_F(MiniBrowserHandlerTest, ClearSiteTakesTheCookiesOfTheSiteItsParentsAndChildrenOnly) {
    start();
    const auto render = [&](const char* url) {
        // As in renderArgs: the first render starts the browser's processes, which a loaded
        // machine can hold up past the default time-out.
        call("render", QVariantMap{{"url", QString::fromLatin1(url)}, {"script", kAnswerAfterLoad}, {"timeoutMs", 90000}});
        // Gives the cookies sent with this very request, that is, those left by earlier visits.
        // What the reply sets shows up only on the next one.
        return kNamedSites->cookieSentTo(QString::fromLatin1(url));
    };
    render("http://a.b.test/set-site-cookies");
    render("http://x.a.b.test/set-cookie");
    render("http://ab.test/set-cookie");
    // The order of cookies in the header is not what is tested, so they are split, trimmed and
    // sorted before comparing.
    const auto sortedCookies = [&](const char* url) {
        QList<QByteArray> cookies = render(url).split(';');
        for (QByteArray& cookie : cookies) cookie = cookie.trimmed();
        std::sort(cookies.begin(), cookies.end());
        return cookies;
    };
    ASSERT_EQ(sortedCookies("http://a.b.test/before"), (QList<QByteArray>{"own=1", "parent=1"}));
    // The child sees the parent's cookie and its own, but not "own=1", which belongs to a.b.test
    // alone.
    ASSERT_EQ(sortedCookies("http://x.a.b.test/before"), (QList<QByteArray>{"from=x.a.b.test", "parent=1"}));

    // The capital letter shows that the host is compared without regard to case. One call has to
    // remove the site's own cookie, the one set for its parent b.test and the one of its child
    // x.a.b.test.
    EXPECT_EQ(call("clearSite", QVariantMap{{"host", "A.b.test"}}), QVariant(true));
    EXPECT_EQ(render("http://a.b.test/after"), "");
    EXPECT_EQ(render("http://x.a.b.test/after"), "");
    // ab.test only looks alike; it shares no parent with the cleared site below "test", so it
    // keeps its cookie until clearAll.
    EXPECT_EQ(render("http://ab.test/neighbour"), "from=ab.test");

    EXPECT_EQ(call("clearAll"), QVariant(true));
    EXPECT_EQ(render("http://ab.test/cleared"), "");
}

}  // namespace
}  // namespace ostrel
