/*
 * Checks how an access token becomes WebView cookies and request headers, and in which order
 * cookie changes reach the store. The first tests call the pure helpers that derive cookie URLs,
 * domains and headers. The later ones drive ChainedWebviewAuthCookie against RecordingStore, which
 * logs each call as text and can be told to fail one of them. Operations are started together or
 * one by one, and the log must then show them whole, in call order, with a failure ending only the
 * operation it hit.
 */
#include "app/core/network/service_endpoints.h"
#include "app/core/services/web/webview_auth_cookie.h"
#include "app/framework/async/event_loop.h"
#include "app/framework/async/run_task.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace ostrel {
namespace {

// Begins with a dot and has one label more than the cookie domain, because
// glimletCookieDomainForSuffix drops the first label.
const QString kSuffix = QStringLiteral(".apps.glimhost.test");

/// Records each call; the call numbered `failingCall` (1-based) throws after it is recorded.
class RecordingStore final : public WebviewCookieStore {
public:
    QStringList calls;
    // At 0 no call fails, because record compares after appending, when the count is at least 1.
    int failingCall = 0;

    QCoro::Task<void> setCookie(AuthCookieSpec cookie) override {
        // Gives up the thread before recording. Without a chain between operations, calls of
        // several started ones would mix in the log, so the expected order proves the chaining.
        co_await nextTurn();
        record(QStringLiteral("set ") + cookie.url + QLatin1Char(' ') + cookie.name + QLatin1Char('=') + cookie.value);
    }
    QCoro::Task<void> deleteCookies(QString domain) override {
        co_await nextTurn();
        record(QStringLiteral("delete ") + domain);
    }

private:
    void record(const QString& call) {
        calls.append(call);
        // The count only grows, so a store fails at most once and later operations meet a working
        // one.
        if (calls.size() == failingCall) throw std::runtime_error("cookie manager refused");
    }
};

// A QCoro::Task starts running when its coroutine is called, so the tasks are under way before
// this waits for them in turn. The vector is taken by value to stay alive in the coroutine frame
// across the suspensions.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>> tasks) {
    for (auto& task : tasks) co_await std::move(task);
}

TEST(WebviewAuthCookie, spec_urls_drop_exactly_one_leading_dot) {
    struct Case {
        QString domain;
        QString url;
    };
    const QList<Case> cases{{QStringLiteral(".a.b"), QStringLiteral("https://a.b")},
                            {QStringLiteral("a.b"), QStringLiteral("https://a.b")},
                            {QStringLiteral("..a.b"), QStringLiteral("https://.a.b")}};
    for (const Case& c : cases) {
        const QList<AuthCookieSpec> cookies = authCookieSpecs(QStringLiteral("tok"), {c.domain});
        ASSERT_EQ(cookies.size(), 1) << c.domain.toStdString();
        EXPECT_EQ(cookies[0], (AuthCookieSpec{c.url, QStringLiteral("access_token"), QStringLiteral("tok")}));
        EXPECT_EQ(glimletCookieSpec(QStringLiteral("tok"), c.domain)->url, c.url);
    }
    // A missing token and an empty one are treated alike: no spec is built, so no cookie with an
    // empty value can be set.
    EXPECT_TRUE(authCookieSpecs(QString(), {QStringLiteral(".a.b")}).isEmpty());
    EXPECT_TRUE(authCookieSpecs(std::nullopt, {QStringLiteral(".a.b")}).isEmpty());
    EXPECT_FALSE(glimletCookieSpec(QString(), QStringLiteral(".a.b")));
}

TEST(WebviewAuthCookie, domains_come_from_the_website_origin_and_the_glimlet_suffix) {
    // The host is lowercased, the port is dropped and a leading dot is added.
    EXPECT_EQ(webCookieDomainFor(QStringLiteral("https://Ostrel.example:8443")), QStringLiteral(".ostrel.example"));
    EXPECT_EQ(glimletCookieDomainForSuffix(kSuffix), QStringLiteral(".glimhost.test"));
    // Dropping the first label here would leave .test, a single label, so the result is empty
    // instead of a domain that broad.
    EXPECT_EQ(glimletCookieDomainForSuffix(QStringLiteral(".glimhost.test")), QString());
}

TEST(WebviewAuthCookie, glimlet_headers_need_https_an_opened_glimlet_host_and_a_token) {
    const QString suffix = Env::glimletHostSuffix();
    // The search starts at index 1 to skip the leading dot. A suffix such as .apps.glimhost.test
    // gives .glimhost.test, the parent domain that the last case uses as a host.
    const QString bareDomain = suffix.mid(suffix.indexOf(QLatin1Char('.'), 1));
    const QSet<QString> opened{QStringLiteral("app-abc") + suffix};
    const QMap<QString, QString> cookie{{QStringLiteral("Cookie"), QStringLiteral("access_token=tok")}};
    struct Case {
        QString url;
        std::optional<QString> token;
        bool sendsCookie;
    };
    // Each refused case changes one condition of the first: the scheme, the opened host, the token
    // or the host's place under the suffix. The upper-case URL passes because QUrl lowercases
    // scheme and host, while the opened set holds the lower-case form.
    const QList<Case> cases{
        {QStringLiteral("https://app-abc") + suffix + QStringLiteral("/p?q=1"), QStringLiteral("tok"), true},
        {QStringLiteral("HTTPS://") + (QStringLiteral("app-abc") + suffix).toUpper() + QStringLiteral("/"), QStringLiteral("tok"), true},
        {QStringLiteral("http://app-abc") + suffix + QStringLiteral("/"), QStringLiteral("tok"), false},
        {QStringLiteral("https://app-other") + suffix + QStringLiteral("/"), QStringLiteral("tok"), false},
        {QStringLiteral("https://app-abc") + suffix + QStringLiteral("/"), QString(), false},
        {QStringLiteral("https://app-abc") + suffix + QStringLiteral("/"), std::nullopt, false},
        {QStringLiteral("https://") + bareDomain.mid(1) + QStringLiteral("/"), QStringLiteral("tok"), false},
    };
    for (const Case& c : cases) {
        const auto headers = glimletAuthHeaders(QUrl(c.url), c.token, opened);
        const QMap<QString, QString> none;
        EXPECT_EQ(headers, c.sendsCookie ? cookie : none) << c.url.toStdString();
    }
    // An opened host that is no Glimlet host never gets the cookie either.
    EXPECT_TRUE(glimletAuthHeaders(QUrl(QStringLiteral("https://evil.test/")), QStringLiteral("tok"),
                                   {QStringLiteral("evil.test")})
                    .isEmpty());
}

TEST(WebviewAuthCookie, operations_run_in_call_order_and_a_failure_stops_only_its_own) {
    auto store = std::make_shared<RecordingStore>();
    store->failingCall = 2;
    ChainedWebviewAuthCookie cookie(store, {QStringLiteral(".web.test"), QStringLiteral(".other.test")},
                                    QStringLiteral(".glimhost.test"));
    // A second instance shares the chain, as every instance acts on the one process-wide store.
    ChainedWebviewAuthCookie second(store, {QStringLiteral(".web.test")}, QString());

    // The tasks are created without waiting in between, so all seven operations compete for the
    // store and only the chain keeps them apart.
    std::vector<QCoro::Task<void>> tasks;
    tasks.push_back(cookie.sync(QStringLiteral("t1")));        // calls 1 and 2; 2 fails, ending this one
    tasks.push_back(cookie.syncGlimlet(QStringLiteral("t2")));  // still runs
    tasks.push_back(second.sync(QString()));                   // an empty token clears
    tasks.push_back(cookie.clearGlimlet());
    tasks.push_back(cookie.clear());
    tasks.push_back(second.clearGlimlet());                    // no Glimlet domain: nothing to delete
    tasks.push_back(cookie.sync(QStringLiteral("t3")));
    runTask(awaitAll(std::move(tasks)));

    EXPECT_EQ(store->calls, (QStringList{
                                QStringLiteral("set https://web.test access_token=t1"),
                                QStringLiteral("set https://other.test access_token=t1"),
                                QStringLiteral("set https://glimhost.test access_token=t2"),
                                QStringLiteral("delete .web.test"),
                                QStringLiteral("delete .glimhost.test"),
                                QStringLiteral("delete .web.test"),
                                QStringLiteral("delete .other.test"),
                                QStringLiteral("set https://web.test access_token=t3"),
                                QStringLiteral("set https://other.test access_token=t3"),
                            }));
}

TEST(WebviewAuthCookie, a_failing_first_set_skips_the_rest_of_that_operation) {
    auto store = std::make_shared<RecordingStore>();
    store->failingCall = 1;
    ChainedWebviewAuthCookie cookie(store, {QStringLiteral(".web.test"), QStringLiteral(".other.test")}, QString());
    // The set for .web.test throws, so .other.test gets none. The error does not come out of sync,
    // as it would then escape runTask and fail the test.
    runTask(cookie.sync(QStringLiteral("t1")));
    runTask(cookie.clear());
    EXPECT_EQ(store->calls, (QStringList{QStringLiteral("set https://web.test access_token=t1"),
                                         QStringLiteral("delete .web.test"), QStringLiteral("delete .other.test")}));
}

}  // namespace
}  // namespace ostrel
