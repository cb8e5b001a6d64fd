// The development demo Glimlet: answered by Host header below its suffix, and nowhere else.
#include "service/http/service_request.h"
#include "service/routes/glimlet_demo_site.h"
#include "tests/support/service_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::test {
namespace {

// Builds a request by hand, so the demo site can be asked directly without a running service. An
// empty cookie adds no Cookie header at all.
service::ServiceRequest requestTo(const QByteArray& host, const QString& path, QByteArray cookie = {}) {
    service::ServiceRequest request;
    request.path = path;
    request.headers.append({QByteArrayLiteral("Host"), host});
    if (!cookie.isEmpty()) request.headers.append({QByteArrayLiteral("Cookie"), cookie});
    return request;
}

TEST(ServiceGlimletDemoSite, answers_hosts_below_the_suffix_only) {
    const QString suffix = QStringLiteral(".glim.localhost");
    // An address, the suffix without a label before it, a host that contains the suffix but does
    // not end with it, and a plain localhost.
    for (const char* host : {"127.0.0.1:8787", "glim.localhost:8787", "a.glim.localhost.evil:8787", "localhost"})
        EXPECT_FALSE(service::glimletDemoSiteReply(suffix, requestTo(host, "/")).has_value()) << host;
    // With an empty suffix the demo is off, even for a host that would match otherwise.
    EXPECT_FALSE(service::glimletDemoSiteReply(QString(), requestTo("a.glim.localhost", "/")).has_value());

    // Upper and lower case do not matter, and the port is left out of the comparison.
    const auto home = service::glimletDemoSiteReply(suffix, requestTo("App.Glim.Localhost:8787", "/"));
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->body.contains("access_token: missing"));
    // Links to other hosts keep the port the page was reached on.
    EXPECT_TRUE(home->body.contains("http://other.glim.localhost:8787/"));
    EXPECT_TRUE(home->body.contains("http://files.glim.localhost:8787/download"));
    for (const char* piece : {"mailto:", "file:///etc/passwd", "ostrel-demo://", "window.open", "getUserMedia", "type=file"})
        EXPECT_TRUE(home->body.contains(piece)) << piece;

    // The token is found behind another cookie, and an empty value counts as missing. The ending
    // "tok" decides which answer is expected.
    for (const QByteArray& cookie : {QByteArray("a=1; access_token=tok"), QByteArray("access_token=")}) {
        const auto signedIn = service::glimletDemoSiteReply(suffix, requestTo("app.glim.localhost:8787", "/", cookie));
        EXPECT_EQ(signedIn->body.contains("access_token: received"), cookie.endsWith("tok")) << cookie.constData();
    }

    const auto download = service::glimletDemoSiteReply(suffix, requestTo("app.glim.localhost:8787", "/download"));
    ASSERT_TRUE(download.has_value());
    ASSERT_EQ(download->headers.size(), 1);
    // The suggested name is sent with its parent folders and colon as they are, so a client gets
    // to deal with such a name.
    EXPECT_EQ(download->headers.first().second, "attachment; filename=\"../../x:y.desktop\"");
    const auto favicon = service::glimletDemoSiteReply(suffix, requestTo("app.glim.localhost:8787", "/favicon.ico"));
    EXPECT_EQ(favicon->contentType, "image/png");
    // The first four bytes of the PNG signature; the hex escape ends at the P, which is no hex
    // digit.
    EXPECT_TRUE(favicon->body.startsWith("\x89PNG"));
    // The host matches, so an unknown path gets a 404 reply instead of an empty optional.
    EXPECT_EQ(service::glimletDemoSiteReply(suffix, requestTo("app.glim.localhost", "/nothing"))->status, 404);
}

TEST(ServiceGlimletDemoSite, the_service_serves_it_by_host_header_beside_its_own_routes) {
    ServiceFixture fixture({.configure = [](service::ServiceSettings& settings) {
        settings.glimletDemoHostSuffix = QStringLiteral(".glim.localhost");
    }});
    // With the demo switched on, the service's own routes must still answer.
    EXPECT_EQ(fixture.get(QStringLiteral("/healthz")).status, 200);
    const HttpResult console = fixture.get(QStringLiteral("/tessly/agents/usr_1"));
    EXPECT_EQ(console.status, 200);
    EXPECT_TRUE(console.body.contains("Agent usr_1"));
}

}  // namespace
}  // namespace ostrel::test
