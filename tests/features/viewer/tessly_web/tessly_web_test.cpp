// The agent console on the real engine, loaded as the app loads it (the plug-in beside libApp on
// the first open): the bridge at document creation, a script's redirect dropped, a followed link
// handed out, a failed load replaced by the retry view, and the looks of both for a person to see.
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"
#include "app/framework/state/provider_container.h"
#include "app/main/tessly_agent_page_install.h"
#include "tests/core/widgets/kit_looks.h"
#include "tests/features/viewer/tessly_web/system_scheme_handler.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/message_capture.h"
#include "tests/support/ui_helpers.h"

#include <QSignalSpy>
#include <QTest>
#include <QTcpServer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// Runs the console page on the real web engine against a local canned server. The environment is
// prepared while the program starts, because it has to be in place before the engine is.
// ConsoleFixture serves one of two HTML pages, opens a TesslyAgentPage in a window and reads
// results back through the document's title. A link in the test scheme can leave by two ways, the
// view's externalLaunchRequested signal or the system's handler; the tests watch both to tell
// which one was taken.
const bool kEngineEnvironment = [] {
    // Chromium's sandbox refuses to run as root.
    if (geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}();

// The head script stores what it saw while the document was still being parsed, and the load event
// only copies that into the title. A token that arrived late would therefore still read as no
// token.
const QByteArray kConsolePage = R"(<!doctype html><html><head><meta charset="utf-8">
<script>
  var seen = (window.ostrel && window.ostrel.getAuth) ? 'token:' + window.ostrel.getAuth() : 'no token';
</script></head>
<body style="font-family: sans-serif; padding: 24px">
<h2>Agent console</h2><p id="auth"></p>
<a id="out" href="x-ostrel-test://followed"
   style="position: fixed; left: 0; top: 50%; width: 100%; height: 50%; display: block">open the app</a>
<script>
  document.getElementById('auth').textContent = seen;
  window.addEventListener('load', function () {
    document.title = seen + ' | loaded';
  });
</script>
</body></html>)";

// The title comes before the redirect, so it shows that the page was parsed although the
// navigation leads nowhere.
const QByteArray kRedirecting = R"(<!doctype html><title>before</title><script>
  location.href = 'x-ostrel-test://redirected';
</script>)";

struct ConsoleFixture {
    test::SystemSchemeHandler system{QStringLiteral("x-ostrel-test")};
    test::CannedHttpServer server{[](const test::CannedRequest& request) -> std::optional<test::CannedReply> {
        const qsizetype query = request.target.indexOf('?');
        const QByteArray path = query < 0 ? request.target : request.target.left(query);
        const QByteArray body = path == "/tessly/agents/redirecting" ? kRedirecting : kConsolePage;
        return test::CannedReply{.status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = body};
    }};
    ProviderContainer container;
    // Declared after the container and so destroyed before it, taking the page inside it along.
    std::unique_ptr<QWidget> window;
    TesslyAgentPage* page = nullptr;

    void open(const QString& agentId, const QString& origin) {
        window = test::makeKitCanvas();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        page = new TesslyAgentPage(container, agentId, QStringLiteral("tok-42"), &createTesslyWebView, origin);
        column->addWidget(page);
        window->resize(720, 480);
        test::showActive(*window);
    }
    QWidget* engineView() const {
        // The engine arrives through a plug-in, so its view is found by the exact class name in
        // its meta-object rather than by type.
        for (QWidget* child : page->findChildren<QWidget*>())
            if (qstrcmp(child->metaObject()->className(), "QWebEngineView") == 0) return child;
        return nullptr;
    }
    QString title() const {
        QWidget* view = engineView();
        return view ? view->property("title").toString() : QString();
    }
    QWidget* retryView() const { return page->findChild<QWidget*>(QStringLiteral("tesslyAgentRetryView")); }
};

TEST(TesslyWebView, the_page_has_the_token_before_its_own_scripts_and_a_followed_link_leaves) {
    ASSERT_TRUE(kEngineEnvironment);
    ConsoleFixture f;
    f.open(QStringLiteral("ag_1"), f.server.origin());
    ASSERT_NE(f.page->webView(), nullptr) << "the plug-in did not load from " << tesslyWebPluginPath().toStdString();
    QSignalSpy handedOut(f.page->webView(), &TesslyWebView::externalLaunchRequested);
    ASSERT_TRUE(test::waitUntil([&] { return f.title().contains(QStringLiteral("loaded")); }, 90s))
        << f.title().toStdString() << ", progress " << f.page->progress();
    EXPECT_EQ(f.title(), QStringLiteral("token:tok-42 | loaded"));
    // A person clicks the link (the lower half of the page).
    QWidget* input = f.engineView()->focusProxy();
    // QWebEngineView takes mouse input in a child widget, its focus proxy; the click has to go
    // there.
    ASSERT_NE(input, nullptr);
    // The page paints its first frame a little after the load ends; until then a click may miss.
    for (int attempt = 0; attempt < 10 && handedOut.isEmpty() && f.system.opened.isEmpty(); ++attempt) {
        // The link fills the lower half, so three quarters down is its middle: in a view 480 high
        // it spans 240 to 480 and the click lands at 360.
        test::clickAsUser(input, QPoint(input->width() / 2, input->height() * 3 / 4));
        test::waitUntil([&] { return handedOut.size() > 0 || !f.system.opened.isEmpty(); }, 3s);
    }
    ASSERT_FALSE(handedOut.isEmpty());
    EXPECT_TRUE(f.system.opened.isEmpty()) << "the engine opened it with the system itself";
    EXPECT_EQ(handedOut[0][0].toUrl(), QUrl(QStringLiteral("x-ostrel-test://followed")));
    EXPECT_TRUE(test::waitUntil([&] { return f.page->progress() == 1.0; }, 30s));
    // The refused navigation stopped nothing the user sees.
    EXPECT_FALSE(f.page->failed());

    // Closed, the console's page goes before the profile it runs in.
    test::MessageCapture log;
    // Destroys the page too, so f.page is not to be used after this; the capture starts first to
    // catch what the teardown prints.
    f.window.reset();
    EXPECT_FALSE(log.text().contains(QStringLiteral("WebEnginePage still not deleted"))) << log.text().toStdString();
}

TEST(TesslyWebView, a_scripts_redirect_is_dropped_and_a_failed_load_shows_the_retry_view) {
    ConsoleFixture f;
    f.open(QStringLiteral("redirecting"), f.server.origin());
    ASSERT_NE(f.page->webView(), nullptr);
    QSignalSpy handedOut(f.page->webView(), &TesslyWebView::externalLaunchRequested);
    ASSERT_TRUE(test::waitUntil([&] { return f.title() == QStringLiteral("before") && f.page->progress() == 1.0; }, 30s))
        << f.title().toStdString() << " progress " << f.page->progress() << " requests " << f.server.requests().size();
    // The condition never holds, so this is a plain half-second wait, giving a late launch time to
    // arrive before its absence is checked.
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_EQ(handedOut.size(), 0);
    EXPECT_TRUE(f.system.opened.isEmpty()) << "the engine opened it with the system itself";
    EXPECT_FALSE(f.page->failed());

    // Nothing listens on this port any more.
    quint16 closedPort = 0;
    {
        // The system picks a free port, and leaving the block closes it; the number is kept for an
        // address that refuses connections.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    ConsoleFixture broken;
    broken.open(QStringLiteral("ag_1"), QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
    ASSERT_TRUE(test::waitUntil([&] { return broken.page->failed(); }, 90s));
    EXPECT_NE(broken.retryView(), nullptr);
}

TEST(TesslyWebView, gallery_of_the_console_and_its_retry_view) {
    for (const test::KitLook& look : test::kKitLooks) {
        SCOPED_TRACE(look.suffix);
        // Set before the fixture is built and undone after it is destroyed, so the window has one
        // look for its whole life.
        test::ScopedKitLook scoped(look);
        ConsoleFixture f;
        f.open(QStringLiteral("ag_1"), f.server.origin());
        ASSERT_TRUE(test::waitUntil([&] { return f.title().contains(QStringLiteral("loaded")); }, 90s));
        test::waitUntil([] { return false; }, 300ms);
        test::saveSnapshot(*f.window, QStringLiteral("tessly_console_") + QString::fromUtf8(look.suffix));
        // The failure is emitted by hand on a page that has loaded, which brings up the retry view
        // without waiting for a real one.
        Q_EMIT f.page->webView()->mainFrameFailed();
        test::frames(2);
        ASSERT_NE(f.retryView(), nullptr);
        test::saveSnapshot(*f.window, QStringLiteral("tessly_console_retry_") + QString::fromUtf8(look.suffix));
    }
}

}  // namespace
}  // namespace ostrel

