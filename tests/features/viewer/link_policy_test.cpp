// Where links leave embedded web views, and the agent console: its address, the bridge that offers
// the token to the website's own secure pages only, and the page's progress and retry view.
#include "app/core/services/web/webview_creation_guard.h"
#include "app/core/shell/deep_links.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/features/viewer/logic/external_launch_gate.h"
#include "app/features/viewer/logic/tessly_agent_page.h"
#include "app/features/viewer/presentation/desktop/tessly_agent_page_view.h"
#include "app/framework/state/provider_container.h"
#include "tests/support/ui_helpers.h"

#include <QAbstractButton>
#include <QJSEngine>
#include <gtest/gtest.h>

namespace ostrel {
namespace {

// Checks link rules and the console page without a browser engine. The early tests call plain
// functions for the navigation decision, the address and the bridge script, and run the script in
// a QJSEngine with a made-up window. The page tests build a TesslyAgentPage whose factory hands
// out FakeWebViews; a test emits a view's signals and then reads the page's progress, failure
// state and child widgets. A retry asks the factory again, so views[0] is the first load and
// views[1] the one after it.
TEST(ViewerNavigation, the_web_loads_other_schemes_leave_only_when_asked_for) {
    struct Case {
        const char* url;  ///< "" for a request without an address
        std::optional<bool> gesture;
        bool linkActivated;
        ViewerNavDecision expected;
    };
    const Case cases[] = {
        {"", std::nullopt, false, ViewerNavDecision::allow},
        {"https://a.dev/x", std::nullopt, false, ViewerNavDecision::allow},
        {"HTTP://A.DEV", true, true, ViewerNavDecision::allow},
        // A script's redirect to another program: dropped without a word.
        {"x-app://open", std::nullopt, false, ViewerNavDecision::swallow},
        {"x-app://open", false, false, ViewerNavDecision::swallow},
        {"about:blank", std::nullopt, false, ViewerNavDecision::swallow},
        {"x-app://open", true, false, ViewerNavDecision::launchExternal},
        {"mailto:a@b.dev", std::nullopt, true, ViewerNavDecision::launchExternal},
        // The application's own user link goes out even from script; an unroutable one does not.
        {"ostrel://u/usr_abc123", std::nullopt, false, ViewerNavDecision::launchExternal},
        {"ostrel://nowhere", std::nullopt, false, ViewerNavDecision::swallow},
    };
    const auto routable = [](const QUrl& url) { return isRoutableDeepLinkNavigation(url); };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.url);
        const ViewerNavigationAction action{.url = text.isEmpty() ? std::nullopt : std::optional<QUrl>(QUrl(text)),
                                            .userGesture = c.gesture,
                                            .mainFrame = true,
                                            .linkActivated = c.linkActivated};
        EXPECT_EQ(decideViewerNavigation(action, routable), c.expected) << c.url;
    }
}

TEST(TesslyAgentUrl, https_on_the_websites_host_and_http_only_for_a_loopback_origin) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://ostrel.example", "https://ostrel.example/tessly/agents/ag_1"},
        {"http://ostrel.example", "https://ostrel.example/tessly/agents/ag_1"},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123/tessly/agents/ag_1"},
        {"http://localhost:9", "http://localhost:9/tessly/agents/ag_1"},
        {"not an origin", ""},
    };
    for (const auto& [origin, url] : cases)
        EXPECT_EQ(buildTesslyAgentUrl(QStringLiteral("ag_1"), QString::fromUtf8(origin)).toString(), QString::fromUtf8(url)) << origin;
}

/// Runs the bridge on a page at `pageUrl` with `window.ostrel` as given; what getAuth answers, or
/// "<none>" when the script set nothing, and whether an existing member survived.
struct BridgeOutcome {
    QString auth;
    bool keptOther = false;
};
// A QJSEngine has no browser objects, so this builds the little the script may read: window, with
// location's hostname and protocol. The script has to go through window.location, since a bare
// location does not exist here. The answer comes back from a second evaluation in the same engine.
BridgeOutcome runBridge(const QString& script, const QString& pageUrl, bool existing = false) {
    QJSEngine engine;
    const QUrl url(pageUrl);
    engine.globalObject().setProperty(QStringLiteral("window"), engine.newObject());
    QJSValue location = engine.newObject();
    // QUrl lowers the host's case as a browser does, so OSTREL.example reaches the script as
    // ostrel.example.
    location.setProperty(QStringLiteral("hostname"), url.host());
    location.setProperty(QStringLiteral("protocol"), QString(url.scheme() + QStringLiteral(":")));
    QJSValue window = engine.globalObject().property(QStringLiteral("window"));
    window.setProperty(QStringLiteral("location"), location);
    // Has to run before the bridge, or it would replace what the bridge has just set.
    if (existing) engine.evaluate(QStringLiteral("window.ostrel = {other: 7};"));
    const QJSValue ran = engine.evaluate(script);
    EXPECT_FALSE(ran.isError()) << ran.toString().toStdString();
    // A token counts only when getAuth and get_auth are the same function; otherwise the marker
    // keeps a silent page apart from one answering an empty token.
    const QJSValue auth = engine.evaluate(QStringLiteral(
        "(window.ostrel && window.ostrel.getAuth && window.ostrel.get_auth === window.ostrel.getAuth) ? "
        "window.ostrel.getAuth() : '<none>'"));
    return {auth.toString(), engine.evaluate(QStringLiteral("!!window.ostrel && window.ostrel.other === 7")).toBool()};
}

TEST(AuthBridge, answers_on_the_websites_secure_pages_only_and_keeps_what_was_there) {
    // The odd parts would break a token pasted raw into a script: the quote ends the string, the
    // backslash starts an escape, the closing script tag ends an inline block, and U+2028 counted
    // as a line end in older JavaScript strings.
    const QString token = QStringLiteral("tok\"en\\ with </script> \u2028 and ünïcode");
    const QString script = buildAuthBridgeScript(token, QStringLiteral("https://ostrel.example"));
    // The host must match whole or after a dot: console.ostrel.example passes, evilostrel.example
    // only ends in the same letters and ostrel.example.evil.dev only begins with them. Plain http
    // fails on the protocol.
    const std::pair<const char*, bool> pages[] = {
        {"https://ostrel.example/tessly/agents/a", true},
        {"https://console.ostrel.example/x", true},
        {"https://OSTREL.example/x", true},
        {"https://evilostrel.example/x", false},
        {"https://ostrel.example.evil.dev/x", false},
        {"http://ostrel.example/x", false},
        {"https://other.dev/x", false},
    };
    for (const auto& [page, answers] : pages) {
        EXPECT_EQ(runBridge(script, QString::fromUtf8(page)).auth, answers ? token : QStringLiteral("<none>")) << page;
    }
    const BridgeOutcome kept = runBridge(script, QStringLiteral("https://ostrel.example/"), true);
    EXPECT_EQ(kept.auth, token);
    EXPECT_TRUE(kept.keptOther);
    // Development on this machine: plain http answers there, and only there.
    const QString local = buildAuthBridgeScript(token, QStringLiteral("http://127.0.0.1:8123"));
    EXPECT_EQ(runBridge(local, QStringLiteral("http://127.0.0.1:8123/tessly/agents/a")).auth, token);
    EXPECT_EQ(runBridge(local, QStringLiteral("http://127.0.0.2/")).auth, QStringLiteral("<none>"));
}

/// Stands in for the engine's view; the test drives its signals.
class FakeWebView final : public TesslyWebView {
public:
    FakeWebView(TesslyWebViewOptions options, QWidget* parent) : TesslyWebView(parent), options(std::move(options)) {}
    TesslyWebViewOptions options;
};

class RecordingOpener final : public SystemUrlOpener {
public:
    bool openUrl(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

struct PageFixture {
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    ProviderContainer container{{systemUrlOpenerProvider.overrideWithValue(std::shared_ptr<SystemUrlOpener>(opener))}};
    // A QPointer turns null when its widget is deleted, so a view replaced by a retry can still be
    // asked about.
    QList<QPointer<FakeWebView>> views;
    // Read at each call of the factory, so changing it affects the next retry, not the view
    // already made.
    bool engineThere = true;
    // Last member, hence destroyed first, while the container, the views and the flag its factory
    // reads still exist.
    std::unique_ptr<TesslyAgentPage> page;

    PageFixture() {
        page = std::make_unique<TesslyAgentPage>(
            container, QStringLiteral("ag_1"), QStringLiteral("tok"),
            [this](const TesslyWebViewOptions& options, QWidget* parent) -> TesslyWebView* {
                if (!engineThere) return nullptr;
                auto* view = new FakeWebView(options, parent);
                views.append(view);
                return view;
            },
            QStringLiteral("https://ostrel.example"));
        page->resize(600, 400);
        // Child widgets report isVisible() only while their window is shown, which the bar and
        // retry checks need.
        page->show();
    }
    QWidget* retryView() const { return page->findChild<QWidget*>(QStringLiteral("tesslyAgentRetryView")); }
    QWidget* bar() const { return page->findChild<QWidget*>(QStringLiteral("tesslyAgentProgress")); }
};

TEST(TesslyAgentPage, shows_progress_then_the_retry_view_on_failure_and_loads_again_on_retry) {
    PageFixture f;
    ASSERT_EQ(f.views.size(), 1);
    EXPECT_EQ(f.views[0]->options.url, QUrl(QStringLiteral("https://ostrel.example/tessly/agents/ag_1")));
    EXPECT_EQ(f.views[0]->options.bridgeScript, buildAuthBridgeScript(QStringLiteral("tok"), QStringLiteral("https://ostrel.example")));
    EXPECT_TRUE(f.bar()->isVisible());
    Q_EMIT f.views[0]->progressChanged(40);
    EXPECT_DOUBLE_EQ(f.page->progress(), 0.4);
    Q_EMIT f.views[0]->progressChanged(100);
    EXPECT_FALSE(f.bar()->isVisible());
    EXPECT_EQ(f.retryView(), nullptr);

    Q_EMIT f.views[0]->mainFrameFailed();
    EXPECT_TRUE(f.page->failed());
    ASSERT_NE(f.retryView(), nullptr);
    EXPECT_TRUE(f.retryView()->isVisible());
    auto* retry = f.page->findChild<QAbstractButton*>(QStringLiteral("tesslyAgentRetry"));
    ASSERT_NE(retry, nullptr);
    retry->click();
    test::frames(2);
    EXPECT_FALSE(f.page->failed());
    EXPECT_DOUBLE_EQ(f.page->progress(), 0.0);
    EXPECT_TRUE(f.bar()->isVisible());
    ASSERT_EQ(f.views.size(), 2);
    EXPECT_TRUE(f.views[0].isNull() || !f.views[0]->parent()) << "the failed view left the page";
    EXPECT_TRUE(f.views[1]->isVisible());
    EXPECT_EQ(f.views[1]->options.url, f.page->url());
}

TEST(TesslyAgentPage, the_guard_and_a_gone_renderer_show_the_retry_view_and_links_leave_through_the_opener) {
    PageFixture f;
    // The view's decision is the shared one: a script's redirect is dropped, a followed link leaves.
    const auto& decide = f.views[0]->options.decide;
    EXPECT_EQ(decide({.url = QUrl(QStringLiteral("x-app://a")), .userGesture = std::nullopt, .mainFrame = true, .linkActivated = false}),
              ViewerNavDecision::swallow);
    EXPECT_EQ(decide({.url = QUrl(QStringLiteral("x-app://a")), .userGesture = std::nullopt, .mainFrame = false, .linkActivated = true}),
              ViewerNavDecision::launchExternal);
    Q_EMIT f.views[0]->externalLaunchRequested(QUrl(QStringLiteral("https://elsewhere.dev/")));
    ASSERT_TRUE(test::waitUntil([&] { return !f.opener->opened.isEmpty(); }));
    EXPECT_EQ(f.opener->opened, QStringList{QStringLiteral("https://elsewhere.dev/")});
    EXPECT_FALSE(f.page->failed());

    Q_EMIT f.views[0]->renderProcessGone();
    EXPECT_TRUE(f.page->failed());
    // Clears the failure left by the lost renderer, so that the next one can only come from the
    // guard.
    f.page->retry();
    EXPECT_FALSE(f.page->failed());
    // The settings-cast failure the guard knows reaches the newest page.
    EXPECT_TRUE(WebViewCreationGuard::instance().maybeRecover(QStringLiteral("WebSettingsWrapper cannot be cast to ContentSettingsAdapter")));
    // The guard gets only a message, so the failure may reach the page after maybeRecover has
    // returned; hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return f.page->failed(); }));
}

TEST(TesslyAgentPage, without_an_engine_the_retry_view_shows_at_once) {
    PageFixture f;
    // The fixture's constructor has already made a view, so the missing engine shows only when
    // retry asks the factory again.
    f.engineThere = false;
    f.page->retry();
    EXPECT_TRUE(f.page->failed());
    EXPECT_NE(f.retryView(), nullptr);
}

}  // namespace
}  // namespace ostrel
