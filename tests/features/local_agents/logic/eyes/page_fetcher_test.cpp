/*
 * Runs the page fetcher against canned servers on loopback and checks what comes back and what was
 * sent. Made-up host names resolve through a table in the fixture, a policy admits the server's
 * own port, and the server's request log shows which hops were really made. Most tests run a fetch
 * to its end while fake time stands still; the timeout test keeps the fetch running beside it and
 * moves the clock by hand. The charset table calls the decoder directly, without a server.
 */
#include "app/features/local_agents/logic/eyes/http_page_fetcher.h"
#include "app/features/local_agents/logic/eyes/page_text_decoding.h"

#include "app/framework/async/run_task.h"
#include "tests/features/local_agents/logic/eyes/eyes_test_support.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/ui_helpers.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::CannedRequest;

const QByteArray kGbkWords = QByteArrayLiteral("\xD6\xD0\xCE\xC4\xCD\xF8\xD2\xB3");

CannedReply htmlReply(const QByteArray& body, const QByteArray& type = "text/html; charset=utf-8") {
    return CannedReply{200, {{"Content-Type", type}}, body};
}

CannedReply redirectTo(const QByteArray& location) { return CannedReply{302, {{"Location", location}}, {}}; }

/// The pages of the fetch tests, by path.
std::optional<CannedReply> fetchTestSite(const CannedRequest& request) {
    const QByteArray path = request.target;
    if (path == "/page") {
        CannedReply reply = htmlReply("<html><body><p>Hello</p></body></html>");
        // The cookie is set here so that a later request would carry it if the fetcher kept any.
        reply.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=kept; Path=/")));
        return reply;
    }
    if (path.startsWith("/r/")) {
        // The number is the count of redirects still to come: /r/2 leads to /r/1, then to /r/0,
        // which is the page. Thus /r/5 costs five redirects and /r/6 one more.
        const int left = path.mid(3).toInt();
        if (left == 0) return htmlReply("<p>arrived</p>");
        return redirectTo("/r/" + QByteArray::number(left - 1));
    }
    if (path == "/again") return redirectTo("/page");
    if (path == "/to-inner") return redirectTo("http://inner.test/");
    if (path == "/to-private") return redirectTo("http://192.168.1.1/");
    if (path == "/no-location") return CannedReply{302, {}, {}};
    if (path == "/report.pdf") return CannedReply{200, {{"Content-Type", "application/pdf"}}, "%PDF-1.4"};
    if (path == "/missing") return CannedReply{404, {{"Content-Type", "text/html"}}, "<p>gone</p>"};
    if (path == "/empty.txt") return CannedReply{200, {{"Content-Type", "text/plain"}}, {}};
    // Three mebibytes, well past the limit of two, so the cut must happen while data is still
    // arriving.
    if (path == "/big") return htmlReply(QByteArray(3 * 1024 * 1024, 'a'));
    if (path == "/gbk-header") return htmlReply("<p>" + kGbkWords + "</p>", "text/html; charset=GBK");
    // The header names no charset here, so the meta tag is the only hint to the encoding.
    if (path == "/gbk-meta")
        return htmlReply("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\"></head><p>" +
                             kGbkWords + "</p>",
                         "text/html");
    // No reply at all, which leaves the fetcher waiting for headers until its time runs out.
    if (path == "/silent") return std::nullopt;
    // An unknown path ends as a 500, so a mistyped path in a test cannot pass for a page.
    return CannedReply{500, {}, {}};
}

// Flattens an outcome into one line that a table can hold. A failure without an HTTP status prints
// 0, so "(0)" means that the fetch failed for a reason other than the status. A block prints as
// the number of its HostBlock value, which ties the expected strings to the order of that enum.
// The last branch assumes the fourth alternative; std::get would throw on a fifth.
QString describeOutcome(const FetchOutcome& outcome) {
    if (const auto* success = std::get_if<FetchSuccess>(&outcome))
        return QStringLiteral("success %1 %2%3")
            .arg(success->finalUrl.path(), success->mimeType, success->truncated ? QStringLiteral(" truncated") : QString());
    if (const auto* failed = std::get_if<FetchFailed>(&outcome))
        return QStringLiteral("failed: %1 (%2)").arg(failed->reason).arg(failed->httpStatus.value_or(0));
    if (const auto* blocked = std::get_if<FetchBlocked>(&outcome))
        return QStringLiteral("blocked %1").arg(int(blocked->block));
    return QStringLiteral("unsupported ") + std::get<FetchUnsupportedType>(outcome).mimeType;
}

class PageFetcherTest : public ::testing::Test {
protected:
    PageFetcherTest() {
        hosts->set(QStringLiteral("site.test"), {{test::kEyesLoopback}});
        // A private address, not loopback, so the policy's exception for the test server does not
        // apply and the ordinary classification decides.
        hosts->set(QStringLiteral("inner.test"), {{QHostAddress(QStringLiteral("192.168.1.20"))}});
    }

    QString at(const char* path) const { return QStringLiteral("http://site.test:%1%2").arg(server.port()).arg(QLatin1String(path)); }

    HttpPageFetcher fetcher(std::shared_ptr<Scheduler> scheduler) const {
        return HttpPageFetcher(std::move(scheduler), std::make_shared<test::EyesLoopbackPolicy>(QSet<int>{server.port()}),
                               test::eyesResolver(hosts));
    }

    FetchOutcome fetch(const QString& address) {
        // The temporary fetcher lives until the end of this statement, and runTask has finished
        // the fetch by then. The fake clock stands still meanwhile, so no timeout can fire.
        return runTask(fetcher(fake).fetch(address));
    }

    std::shared_ptr<FakeScheduler> fake = std::make_shared<FakeScheduler>();
    std::shared_ptr<test::EyesHosts> hosts = std::make_shared<test::EyesHosts>();
    CannedHttpServer server{fetchTestSite};
};

TEST_F(PageFetcherTest, hops_redirects_statuses_and_types) {
    struct Case {
        const char* path;
        const char* outcome;
    };
    // Five redirects are followed and a sixth is refused. /to-private is stopped at a literal
    // address and /to-inner only after a lookup, yet both give the same block, 3, the number of
    // privateNetwork.
    const Case cases[] = {
        {"/page", "success /page text/html"},
        {"/r/5", "success /r/0 text/html"},
        {"/r/6", "failed: there were too many redirects (0)"},
        {"/no-location", "failed: redirect without a target (0)"},
        {"/to-private", "blocked 3"},
        {"/to-inner", "blocked 3"},
        {"/report.pdf", "unsupported application/pdf"},
        {"/missing", "failed: the site returned 404 (404)"},
        {"/empty.txt", "success /empty.txt text/plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(describeOutcome(fetch(at(c.path))), QString::fromUtf8(c.outcome));
    }
    EXPECT_EQ(describeOutcome(fetch(QStringLiteral("not a url at all"))), QStringLiteral("failed: not a valid URL (0)"));

    // Every request went to the checked address with the site's name, as the browser it names.
    ASSERT_FALSE(server.requests().isEmpty());
    const CannedRequest& first = server.requests().first();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.header("host"), QStringLiteral("site.test:%1").arg(server.port()).toUtf8());
    EXPECT_EQ(first.header("accept"), "text/html,application/xhtml+xml,text/plain");
    EXPECT_TRUE(first.header("user-agent").startsWith("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)"));
    // The cookie the first page set went nowhere.
    for (const CannedRequest& request : server.requests()) EXPECT_TRUE(request.header("cookie").isEmpty()) << request.target.constData();
}

TEST_F(PageFetcherTest, a_name_is_looked_up_once_per_hop_and_each_lookup_is_judged) {
    // A rebinding name: a loopback address the policy admits first, a private one afterwards.
    hosts->set(QStringLiteral("rebind.test"), {{test::kEyesLoopback}, {QHostAddress(QStringLiteral("10.0.0.5"))}});
    const QString base = QStringLiteral("http://rebind.test:%1").arg(server.port());

    const FetchOutcome first = fetch(base + QStringLiteral("/page"));
    EXPECT_EQ(describeOutcome(first), QStringLiteral("success /page text/html"));
    EXPECT_EQ(hosts->lookups.value(QStringLiteral("rebind.test")), 1);
    EXPECT_EQ(server.requests().last().header("host"), QStringLiteral("rebind.test:%1").arg(server.port()).toUtf8());

    // The next fetch looks the name up again and meets the private answer before connecting.
    const qsizetype served = server.requests().size();
    // The block comes at the first hop: /again would redirect to /page, but the unchanged request
    // count shows that the server was never asked.
    EXPECT_EQ(describeOutcome(fetch(base + QStringLiteral("/again"))), QStringLiteral("blocked 3"));
    EXPECT_EQ(server.requests().size(), served);
}

TEST_F(PageFetcherTest, the_body_stops_at_two_mebibytes) {
    const FetchOutcome outcome = fetch(at("/big"));
    const auto* success = std::get_if<FetchSuccess>(&outcome);
    ASSERT_TRUE(success) << describeOutcome(outcome).toStdString();
    EXPECT_TRUE(success->truncated);
    // The cut need not fall on the exact byte: the body may run past the limit by up to 64 KiB.
    // With a limit of 2097152 bytes, a size from 2097153 to 2162688 passes. The page is all ASCII,
    // so characters and bytes count the same.
    EXPECT_GT(success->body.size(), HttpPageFetcher::maxBodyBytes);
    EXPECT_LE(success->body.size(), HttpPageFetcher::maxBodyBytes + 64 * 1024);
}

TEST_F(PageFetcherTest, pages_in_other_charsets_decode_by_header_and_by_meta) {
    for (const char* path : {"/gbk-header", "/gbk-meta"}) {
        SCOPED_TRACE(path);
        const FetchOutcome outcome = fetch(at(path));
        const auto* success = std::get_if<FetchSuccess>(&outcome);
        ASSERT_TRUE(success) << describeOutcome(outcome).toStdString();
        // The words come out right only if both routes, header and meta tag, lead to the same
        // decoder.
        EXPECT_TRUE(success->body.contains(QStringLiteral("中文网页")));
    }
}

TEST(PageTextDecoding, charsets_by_header_meta_and_fallback) {
    struct Case {
        QByteArray body;
        QByteArray contentType;
        bool truncated;
        QString text;
    };
    const QByteArray cafeUtf8 = QByteArrayLiteral("caf\xC3\xA9");
    // In the last row the body ends after two bytes of a three-byte UTF-8 character. The truncated
    // flag makes the decoder drop them; taken as plain invalid UTF-8, the whole text would fall
    // back to Latin-1, as in the row where nothing is named.
    const Case cases[] = {
        {QByteArrayLiteral("caf\xE9"), "text/html; charset=ISO-8859-1", false, QStringLiteral("café")},
        {QByteArrayLiteral("caf\xE9"), "text/html; charset=\"latin1\"", false, QStringLiteral("café")},
        // Valid UTF-8 named Latin-1 stays Latin-1, as the header says.
        {cafeUtf8, "text/html; charset=iso-8859-1", false, QStringLiteral("cafÃ©")},
        {cafeUtf8, "text/html", false, QStringLiteral("café")},
        // Not UTF-8 and nothing named: Latin-1.
        {QByteArrayLiteral("caf\xE9 ok"), "text/html", false, QStringLiteral("café ok")},
        {QByteArrayLiteral("\xC1\x63\xC5\xE9\xA4\xA4\xA4\xE5"), "text/html; charset=big5", false, QStringLiteral("繁體中文")},
        {QByteArrayLiteral("\x93\xFA\x96\x7B\x8C\xEA"), "text/plain; charset=Shift_JIS", false, QStringLiteral("日本語")},
        {QByteArrayLiteral("<meta charset=\"euc-kr\"><p>\xC7\xD1\xB1\xB9\xBE\xEE"), "text/html", false,
         QStringLiteral("<meta charset=\"euc-kr\"><p>한국어")},
        {QByteArrayLiteral("\xD6\xD0\xCE\xC4"), "text/html; charset=gb2312", false, QStringLiteral("中文")},
        // The header wins over the page's own claim.
        {QByteArrayLiteral("<meta charset=gbk>caf\xC3\xA9"), "text/html; charset=utf-8", false,
         QStringLiteral("<meta charset=gbk>café")},
        // A page cannot name UTF-16 in ASCII and mean it.
        {QByteArrayLiteral("<meta charset=\"UTF-16LE\">caf\xC3\xA9"), "text/html", false,
         QStringLiteral("<meta charset=\"UTF-16LE\">café")},
        // A charset nobody knows falls back to UTF-8.
        {cafeUtf8, "text/html; charset=x-made-up", false, QStringLiteral("café")},
        // A body cut inside a character loses that character, not its whole decoding.
        {cafeUtf8 + QByteArrayLiteral(" \xE4\xB8"), "text/html", true, QStringLiteral("café ")},
    };
    for (const Case& c : cases) {
        // The body is traced as hex because many rows hold bytes that are not printable text.
        SCOPED_TRACE(c.contentType.toStdString() + " " + c.body.toHex().toStdString());
        EXPECT_EQ(decodePageBody(c.body, c.contentType, c.truncated), c.text);
    }
    // The type is lowercased and its parameters dropped, so callers can compare it directly. An
    // empty header gives the generic binary type, not an empty string.
    EXPECT_EQ(pageMimeType("Text/HTML; charset=utf-8"), QStringLiteral("text/html"));
    EXPECT_EQ(pageMimeType(""), QStringLiteral("application/octet-stream"));
}

/// Runs a fetch alongside the test so the test can move fake time while it waits.
struct RunningFetch {
    // An empty optional means that the fetch is still running. The coroutine shares ownership, so
    // it can still store its result if a failed assertion has already ended the test.
    std::shared_ptr<std::optional<FetchOutcome>> outcome = std::make_shared<std::optional<FetchOutcome>>();
};

// All parameters are taken by value because the coroutine frame must own them across the wait. A
// reference to the fetcher would dangle, since one caller passes a temporary.
QCoro::Task<void> keepFetchOutcome(HttpPageFetcher fetcher, QString address,
                                   std::shared_ptr<std::optional<FetchOutcome>> outcome) {
    auto fetching = fetcher.fetch(std::move(address));
    outcome->emplace(co_await fetching);
}

TEST_F(PageFetcherTest, the_headers_get_ten_seconds_and_the_body_twenty) {
    const auto log = std::make_shared<test::EyesTimerLog>(fake);

    RunningFetch silent;
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, so the result comes back only through `silent.outcome`.
    keepFetchOutcome(fetcher(log), at("/silent"), silent.outcome);
    // Sockets run in real time and timeouts in fake time. Waiting for the request first makes sure
    // that the fetch is under way before the clock jumps.
    ASSERT_TRUE(test::waitUntil([&] { return !server.requests().isEmpty(); }));
    // The limit is tested from both sides: still waiting at 9900 ms, given up at 10000 ms.
    fake->advance(std::chrono::milliseconds(9900));
    EXPECT_FALSE(silent.outcome->has_value());
    fake->advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(test::waitUntil([&] { return silent.outcome->has_value(); }));
    EXPECT_EQ(describeOutcome(**silent.outcome), QStringLiteral("failed: it did not respond in time (0)"));

    // A body that keeps dripping never trips an idle bound; the reading bound cuts it.
    QPointer<QTcpSocket> connection;
    CannedHttpServer dripping([&](const CannedRequest&) -> std::optional<CannedReply> {
        CannedReply reply = htmlReply("<p>first part</p>");
        // Far more is declared than is ever sent, so the response never completes and only a
        // timeout can end it.
        reply.declaredLength = 1000000;
        // The socket is kept so that the test can go on writing. The QPointer turns null if the
        // socket is deleted, which the loop below checks before each write.
        reply.afterWrite = [&](QTcpSocket& socket) { connection = &socket; };
        return reply;
    });
    const HttpPageFetcher drippingFetcher(log, std::make_shared<test::EyesLoopbackPolicy>(QSet<int>{dripping.port()}),
                                          test::eyesResolver(hosts));
    RunningFetch drip;
    // Timers of the silent fetch are forgotten, so the wait below can only be satisfied by this
    // one.
    log->delays.clear();
    keepFetchOutcome(drippingFetcher, QStringLiteral("http://site.test:%1/drip").arg(dripping.port()), drip.outcome);
    // The reading bound must be armed before the clock moves, or the steps below would not be
    // counted against it.
    ASSERT_TRUE(test::waitUntil([&] { return log->asked(HttpPageFetcher::readingTimeout); }));
    // Three steps, at 5, 10 and 15 seconds, each followed by fresh data and a check that the fetch
    // is still open. The step after the loop reaches 20 seconds, where the bound applies although
    // data kept coming.
    for (int second = 5; second < 20; second += 5) {
        fake->advance(std::chrono::seconds(5));
        ASSERT_TRUE(connection);
        connection->write("<p>more</p>");
        EXPECT_FALSE(drip.outcome->has_value()) << "cut at " << second << " s";
    }
    fake->advance(std::chrono::seconds(5));
    ASSERT_TRUE(test::waitUntil([&] { return drip.outcome->has_value(); }));
    const auto* success = std::get_if<FetchSuccess>(&**drip.outcome);
    ASSERT_TRUE(success) << describeOutcome(**drip.outcome).toStdString();
    // Running out of reading time is not a failure: what arrived so far is returned and marked as
    // truncated, unlike the header timeout above, which yields no page.
    EXPECT_TRUE(success->truncated);
    EXPECT_TRUE(success->body.startsWith(QStringLiteral("<p>first part</p>")));
}

}  // namespace
}  // namespace ostrel
