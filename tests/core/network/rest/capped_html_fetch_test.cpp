// The capped page fetcher against a local HTTPS server: redirects, schemes and the size cap.
#include "app/core/network/capped_html_fetch.h"
#include "tests/support/canned_http_server.h"
#include "tests/core/network/rest/rest_test_env.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// A fetcher with a scripted HTTPS server on loopback. The members are built in the order of their
// declaration, which the constructor relies on: the certificate has to exist before the server
// takes it, and env before the transport takes its scheduler.
class CappedHtmlFetch : public ::testing::Test {
protected:
    CappedHtmlFetch()
        : certificate(makeLoopbackCertificate()),
          server([this](const CannedRequest& request) { return answer(request); }, certificate) {
        // The certificate is made for the test and known to no system store, so the transport has
        // to be told to accept it; otherwise each fetch would fail at the handshake.
        transport.addCaCertificates({certificate.first});
    }

    std::optional<CannedReply> answer(const CannedRequest& request) {
        const QByteArray path = request.target;
        if (path.startsWith("/hop/")) {
            // "/hop/<n>" redirects to "/hop/<n-1>", and "/hop/0" is the page.
            const int left = path.mid(5).toInt();
            if (left == 0) return CannedReply{200, {{"Content-Type", "text/html"}}, "<title>end</title>"};
            // The location is given without scheme or host, so the fetcher also has to resolve it
            // against the address of the current page.
            return CannedReply{302, {{"Location", "/hop/" + QByteArray::number(left - 1)}}, "moved"};
        }
        if (path == "/to-http") return CannedReply{301, {{"Location", "http://127.0.0.1/page"}}, {}};
        if (path == "/no-location") return CannedReply{302, {}, {}};
        if (path == "/missing") return CannedReply{404, {}, "<html>not here</html>"};
        if (path == "/empty") return CannedReply{200, {}, {}};
        // 2 MiB, eight times 256 KiB, so a read that ignored the cap would be far outside the
        // range the test allows.
        if (path == "/huge") return CannedReply{200, {}, QByteArray(2 * 1024 * 1024, 'x')};
        // The bytes C3 A9 are a valid é; FF cannot occur in UTF-8 and has to come out as the
        // replacement character.
        if (path == "/bad-utf8") return CannedReply{200, {}, "caf\xC3\xA9 \xFF!"};
        if (path == "/echo-agent") return CannedReply{200, {}, request.header("User-Agent") + "|" + request.header("X-Extra")};
        return CannedReply{404, {}, {}};
    }

    // A path gets the server's origin in front, while text that starts with "http" is used as it
    // is, which lets a test name another scheme.
    std::optional<CappedHtmlPage> fetch(const QString& path, HeadersFor headersFor = {}) {
        return env.run(fetchCappedHtml(path.startsWith("http") ? path : server.origin() + path, std::nullopt,
                                       &transport, std::move(headersFor)));
    }

    RestTestEnv env;
    std::pair<QSslCertificate, QSslKey> certificate;
    CannedHttpServer server;
    HttpTransport transport{env.scheduler};
};

TEST_F(CappedHtmlFetch, follows_at_most_five_redirects_and_only_to_https) {
    const auto page = fetch("/hop/5");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->html, "<title>end</title>");
    EXPECT_EQ(page->uri.path(), "/hop/0");
    // Five redirects and the page itself make six requests.
    EXPECT_EQ(server.requests().size(), 6);

    EXPECT_FALSE(fetch("/hop/6")) << "a sixth redirect gives nothing";
    // Six more: /hop/6 down to /hop/1 are asked for, the sixth redirect is not followed, and
    // /hop/0 is not requested.
    EXPECT_EQ(server.requests().size(), 12);
    EXPECT_FALSE(fetch("/to-http"));
    EXPECT_FALSE(fetch("/no-location"));
    EXPECT_FALSE(fetch(QStringLiteral("http://127.0.0.1:%1/hop/0").arg(server.port()))) << "http is never fetched";
    EXPECT_FALSE(fetch("not a url"));
}

TEST_F(CappedHtmlFetch, reads_at_most_about_256_KiB_of_a_successful_page) {
    const auto page = fetch("/huge");
    ASSERT_TRUE(page);
    EXPECT_GE(page->html.size(), kCappedHtmlMaxBytes);
    // The cap is checked as data arrives, so the chunk that crosses it may be kept whole; hence a
    // range instead of an exact size.
    EXPECT_LE(page->html.size(), kCappedHtmlMaxBytes + 64 * 1024) << "the read stops within one chunk of the cap";

    // An error status gives nothing even though this reply has a body, and a successful reply
    // without a body counts as nothing too.
    EXPECT_FALSE(fetch("/missing"));
    EXPECT_FALSE(fetch("/empty"));
    const auto lenient = fetch("/bad-utf8");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->html, QStringLiteral("café \uFFFD!"));
}

TEST_F(CappedHtmlFetch, sends_the_browser_agent_and_extra_headers) {
    // The header function is given the address being fetched; sending its path back through
    // X-Extra proves that it was called with the right one.
    const auto page = fetch("/echo-agent", [](const QUrl& uri) {
        return HttpHeaders{{"X-Extra", uri.path().toUtf8()}};
    });
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->html.startsWith("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X)"));
    EXPECT_TRUE(page->html.endsWith("|/echo-agent"));
    EXPECT_EQ(server.requests().last().header("Accept"), "text/html,application/xhtml+xml");
}

TEST_F(CappedHtmlFetch, an_untrusted_certificate_gives_nothing) {
    // A transport to which the test certificate was not added. Page and server are the same as in
    // the tests that succeed, so the missing trust is the one difference.
    HttpTransport strict(env.scheduler);
    EXPECT_FALSE(env.run(fetchCappedHtml(server.origin() + "/hop/0", std::nullopt, &strict)));
}

}  // namespace
}  // namespace ostrel::test
