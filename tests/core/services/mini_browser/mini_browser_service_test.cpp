/*
 * Checks how the browser service turns a host's answers into pages, failures and plain bools, with
 * a fake host on a method-channel bus in place of a real browser. A test sets the host's answer
 * function, or holds the calls and settles them by hand, then compares the service's result with
 * the recorded calls. The bus comes first because host and service are both built on it. Where the
 * host stays silent, a fake scheduler lets the time bound pass without real waiting.
 */
#include "app/core/services/mini_browser/mini_browser_service.h"

#include "app/framework/async/run_task.h"
#include "app/framework/channels/method_channel.h"
#include "app/framework/time/scheduler.h"
#include "tests/support/fake_mini_browser_host.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::FakeMiniBrowserHost;

/// Lets queued channel deliveries and resumed coroutines run.
void drainEvents() {
    // A pass may resume a coroutine that posts further events, so one pass is not enough to rely
    // on. The count is fixed because callers also use this to show that nothing more happens.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Builds the map a host answers with. An invalid QVariant, the default, leaves the finalUrl key
// out, while a value of the wrong type, such as the number 7, goes in unchanged.
QVariantMap pageReply(const QString& html, const QVariant& finalUrl = {}) {
    QVariantMap reply{{QStringLiteral("html"), html}};
    if (finalUrl.isValid()) reply.insert(QStringLiteral("finalUrl"), finalUrl);
    return reply;
}

// Returns the text of the MiniBrowserFailure a render ends with. Another exception type passes
// through to the test, and a render that succeeds is recorded as a test failure.
QString failureDetail(MiniBrowserService& service) {
    try {
        runTask(service.render(QStringLiteral("https://site.example/a"), QStringLiteral("script"), false));
    } catch (const MiniBrowserFailure& failure) {
        return failure.detail();
    }
    ADD_FAILURE() << "the render did not fail";
    return QString();
}

TEST(MiniBrowserService, a_render_sends_its_request_and_reads_the_page) {
    MethodChannelBus bus;
    FakeMiniBrowserHost host(bus);
    MiniBrowserService service(&bus);

    host.answer = [](const MethodCall&) {
        return pageReply(QStringLiteral("<html>a</html>"), QStringLiteral("https://site.example/after"));
    };
    // The parentheses around the expected page keep the preprocessor from splitting the macro's
    // arguments at the comma inside the braces.
    EXPECT_EQ(runTask(service.render(QStringLiteral("https://site.example/a"), QStringLiteral("js()"), true)),
              (MiniBrowserPage{QStringLiteral("<html>a</html>"), QStringLiteral("https://site.example/after")}));
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].method, QStringLiteral("render"));
    // The whole map is compared, so an added or dropped argument fails too. The 20000 ms limit
    // comes from the service, not from the caller.
    EXPECT_EQ(host.calls[0].argumentMap(), (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://site.example/a")},
                                                        {QStringLiteral("script"), QStringLiteral("js()")},
                                                        {QStringLiteral("timeoutMs"), 20000},
                                                        {QStringLiteral("private"), true}}));

    // Without a final address (or with one of another kind) the page is where it was asked for.
    for (const QVariant& finalUrl : {QVariant(), QVariant(qint64(7))}) {
        // Captured by value because host.answer outlives this turn of the loop.
        host.answer = [finalUrl](const MethodCall&) { return pageReply(QStringLiteral("<p>b</p>"), finalUrl); };
        EXPECT_EQ(runTask(service.render(QStringLiteral("https://site.example/b"), QStringLiteral("js()"), false)).finalUrl,
                  QStringLiteral("https://site.example/b"));
    }
    EXPECT_EQ(host.calls.last().argument(QStringLiteral("private")), QVariant(false));
}

// Each case pairs one host answer with the text the failure must carry. TIMEOUT, BUSY and
// NAV_FAILED have fixed texts that win over the host's message: "Host not found" becomes "the
// browser could not open it". Another code passes its message on, or a general text when it has
// none. A reply counts as no page when html is missing or is the number 3.
TEST(MiniBrowserService, host_errors_and_empty_answers_become_failures_with_their_detail) {
    struct Case {
        const char* name;
        std::function<QVariant(const MethodCall&)> answer;
        QString detail;
    };
    const auto failing = [](QString code, QString message) {
        // The return type is spelled out because a body that only throws is deduced as void, which
        // does not fit a function returning QVariant.
        return [code, message](const MethodCall&) -> QVariant { throw PlatformException(code, message); };
    };
    const std::vector<Case> cases = {
        {"time-out", failing(QStringLiteral("TIMEOUT"), QStringLiteral("the page did not finish loading")),
         QStringLiteral("it did not finish loading in time")},
        {"busy", failing(QStringLiteral("BUSY"), QStringLiteral("a page is already loading")),
         QStringLiteral("the browser was busy with another page")},
        {"navigation failed, whatever its message", failing(QStringLiteral("NAV_FAILED"), QStringLiteral("Host not found")),
         QStringLiteral("the browser could not open it")},
        {"another code keeps its message", failing(QStringLiteral("BAD_ARGS"), QStringLiteral("url + script required")),
         QStringLiteral("url + script required")},
        {"another code without a message", failing(QStringLiteral("NO_RUNTIME"), QString()),
         QStringLiteral("the browser failed")},
        {"no html", [](const MethodCall&) { return QVariant(QVariantMap{{QStringLiteral("finalUrl"), QStringLiteral("x")}}); },
         QStringLiteral("the browser returned nothing")},
        {"html of another kind", [](const MethodCall&) { return QVariant(QVariantMap{{QStringLiteral("html"), 3}}); },
         QStringLiteral("the browser returned nothing")},
        {"no answer", [](const MethodCall&) { return QVariant(); }, QStringLiteral("the browser returned nothing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MethodChannelBus bus;
        FakeMiniBrowserHost host(bus);
        host.answer = c.answer;
        MiniBrowserService service(&bus);
        EXPECT_EQ(failureDetail(service), c.detail);
    }
}

// Holds the calls open to show the queue: of two renders started together one reaches the host,
// and its rejection must free the way for the second.
TEST(MiniBrowserService, renders_reach_the_host_one_after_the_other_even_when_one_fails) {
    MethodChannelBus bus;
    FakeMiniBrowserHost host(bus);
    host.held = true;
    MiniBrowserService service(&bus);

    // A QCoro task starts running when it is created, so both renders are under way before either
    // is awaited.
    QCoro::Task<MiniBrowserPage> first = service.render(QStringLiteral("https://a.example/"), QStringLiteral("s"), false);
    QCoro::Task<MiniBrowserPage> second = service.render(QStringLiteral("https://b.example/"), QStringLiteral("s"), false);
    drainEvents();
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].stringArgument(QStringLiteral("url")), QStringLiteral("https://a.example/"));

    host.waiting[0].reject(std::make_exception_ptr(PlatformException(QStringLiteral("NAV_FAILED"))));
    EXPECT_THROW(runTask(std::move(first)), MiniBrowserFailure);
    drainEvents();
    ASSERT_EQ(host.calls.size(), 2);
    EXPECT_EQ(host.calls[1].stringArgument(QStringLiteral("url")), QStringLiteral("https://b.example/"));

    host.waiting[1].resolve(QVariant(pageReply(QStringLiteral("<p>b</p>"))));
    EXPECT_EQ(runTask(std::move(second)).html, QStringLiteral("<p>b</p>"));
}

// Lets the service's own bound end a render the host never answers. Time first stops one second
// short of the bound, where the second render must still be queued, and then runs on until the
// first one fails.
TEST(MiniBrowserService, a_host_that_never_answers_fails_the_render_and_the_next_one_still_goes) {
    MethodChannelBus bus;
    FakeMiniBrowserHost host(bus);
    host.held = true;
    auto scheduler = std::make_shared<FakeScheduler>();
    MiniBrowserService service(&bus, scheduler);

    QCoro::Task<MiniBrowserPage> silent = service.render(QStringLiteral("https://a.example/"), QStringLiteral("s"), false);
    QCoro::Task<MiniBrowserPage> queued = service.render(QStringLiteral("https://b.example/"), QStringLiteral("s"), false);
    scheduler->advance(MiniBrowserService::renderAnswerBound - std::chrono::seconds(1));
    EXPECT_EQ(host.calls.size(), 1) << "the second render waits its turn while the first may still answer";
    try {
        runTaskOnFakeTime(std::move(silent), *scheduler);
        ADD_FAILURE() << "the unanswered render did not fail";
    } catch (const MiniBrowserFailure& failure) {
        // The text is the one used for the host's own TIMEOUT, so callers see one kind of
        // time-out.
        EXPECT_EQ(failure.detail(), QStringLiteral("it did not finish loading in time"));
    }
    drainEvents();
    ASSERT_EQ(host.calls.size(), 2);
    host.waiting[1].resolve(QVariant(pageReply(QStringLiteral("<p>b</p>"))));
    EXPECT_EQ(runTaskOnFakeTime(std::move(queued), *scheduler).html, QStringLiteral("<p>b</p>"));

    // A late answer to the first render is dropped.
    host.waiting[0].resolve(QVariant(pageReply(QStringLiteral("<p>late</p>"))));
    // Delivers the late answer while the service is still alive, so that an effect of it can show
    // below.
    drainEvents();

    // The door and the site clearing give up as a failing host would.
    EXPECT_FALSE(runTaskOnFakeTime(service.openDoor(QStringLiteral("Done"), QString(), QStringLiteral("a.example"),
                                                    QStringLiteral("https://a.example/")),
                                   *scheduler));
    EXPECT_FALSE(runTaskOnFakeTime(service.clearSite(QStringLiteral("a.example")), *scheduler));
    // Two renders, one openDoor and one clearSite: the calls that gave up did reach the host, and
    // one's silence did not block the next.
    EXPECT_EQ(host.calls.size(), 4);
}

// These two calls report by bool: a real bool true gives true, while a missing answer, another
// type or a thrown PlatformException gives false.
TEST(MiniBrowserService, the_door_and_site_clearing_answer_a_bool) {
    MethodChannelBus bus;
    FakeMiniBrowserHost host(bus);
    MiniBrowserService service(&bus);
    const auto openDoor = [&service] {
        return runTask(service.openDoor(QStringLiteral("Done"), QStringLiteral("Sign in here"), QStringLiteral("site.example"),
                                        QStringLiteral("https://www.site.example/login")));
    };

    host.answer = [](const MethodCall&) { return QVariant(true); };
    EXPECT_TRUE(openDoor());
    EXPECT_EQ(host.calls.last().method, QStringLiteral("openDoor"));
    EXPECT_EQ(host.calls.last().argumentMap(),
              (QVariantMap{{QStringLiteral("url"), QStringLiteral("https://www.site.example/login")},
                           {QStringLiteral("site"), QStringLiteral("site.example")},
                           {QStringLiteral("doneLabel"), QStringLiteral("Done")},
                           {QStringLiteral("hintLabel"), QStringLiteral("Sign in here")}}));
    EXPECT_TRUE(runTask(service.clearSite(QStringLiteral("site.example"))));
    EXPECT_EQ(host.calls.last().method, QStringLiteral("clearSite"));
    EXPECT_EQ(host.calls.last().argumentMap(), (QVariantMap{{QStringLiteral("host"), QStringLiteral("site.example")}}));

    // An unchanged count proves that the empty name is turned down before anything is sent.
    const qsizetype sent = host.calls.size();
    EXPECT_FALSE(runTask(service.clearSite(QString())));
    EXPECT_EQ(host.calls.size(), sent);

    // A door that answers nothing, or no bool, was not opened; a failing host opens and clears nothing.
    for (const QVariant& answer : {QVariant(), QVariant(QStringLiteral("true"))}) {
        // QVariant::toBool turns the text "true" into true, so a false here means the service
        // checks the answer's type, not just its converted value.
        host.answer = [answer](const MethodCall&) { return answer; };
        EXPECT_FALSE(openDoor());
    }
    host.answer = [](const MethodCall&) -> QVariant { throw PlatformException(QStringLiteral("BAD_ARGS"), QStringLiteral("url required")); };
    EXPECT_FALSE(openDoor());
    EXPECT_FALSE(runTask(service.clearSite(QStringLiteral("site.example"))));
}

// No browser means either a bus without a registered host or no bus at all, and both must look
// alike. A render throws MiniBrowserUnavailable, while the door and the clearing answer false
// without throwing.
TEST(MiniBrowserService, without_a_browser_renders_are_unavailable_and_nothing_else_happens) {
    MethodChannelBus bus;
    MiniBrowserService unhandled(&bus);
    MiniBrowserService busless(nullptr);
    for (MiniBrowserService* service : {&unhandled, &busless}) {
        EXPECT_THROW(runTask(service->render(QStringLiteral("https://a.example/"), QStringLiteral("s"), false)),
                     MiniBrowserUnavailable);
        EXPECT_FALSE(runTask(service->openDoor(QStringLiteral("Done"), QString(), QStringLiteral("a.example"),
                                               QStringLiteral("https://a.example/"))));
        EXPECT_FALSE(runTask(service->clearSite(QStringLiteral("a.example"))));
    }
}

}  // namespace
}  // namespace ostrel
