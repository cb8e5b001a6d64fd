// The "glimlet" channel end to end in the host: argument checks, the registry of windows, its use
// order and eviction, and the "onWindows" it publishes.
#include "tests/host/glimlet/glimlet_fixture.h"

#include <QFile>

namespace ostrel::test {
namespace {

class GlimletChannelTest : public GlimletFixture {};

// The refusal crosses the bus as a PlatformException that call() throws, so an open that simply
// returns is recorded as a failure by hand. The six cases cover arguments that are no map, a
// missing url, one that is not text, an empty one, and two that parse but name no host.
TEST_F(GlimletChannelTest, OpenWithoutAUsableUrlIsRefusedAndTouchesNothing) {
    const struct {
        const char* name;
        QVariant arguments;
    } cases[] = {
        {"no map", QVariant(QStringLiteral("http://a.glim.localhost/"))},
        {"no url", QVariantMap{{"host", "a.glim.localhost"}}},
        {"url not text", QVariantMap{{"url", 42}}},
        {"empty url", QVariantMap{{"url", ""}}},
        {"mail link, no host", QVariantMap{{"url", "mailto:someone@example.com"}}},
        {"about page, no host", QVariantMap{{"url", "about:blank"}}},
    };
    for (const auto& c : cases) {
        try {
            // The bare call() is needed here: the fixture's open() would insert a url of its own
            // and then ask controller() for the window, which throws while there is no backend.
            call(QStringLiteral("open"), c.arguments);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const PlatformException& error) {
            EXPECT_EQ(error.code(), "BAD_ARGS") << c.name;
            EXPECT_EQ(error.errorMessage(), "url required") << c.name;
        }
    }
    // Refused before the plug-in was even needed.
    EXPECT_EQ(channel->backend(), nullptr);
    // A refused open sends App neither an "onWindows" nor an "onAction"; the exception is its
    // whole answer.
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(GlimletChannelTest, HostIsLowerCasedAndFallsBackToTheUrlsHost) {
    // The given host wins over the URL's: the page address is on a.glim.localhost, yet the window
    // is registered as mixed.glim.localhost and no entry for "a" appears in the list below.
    open(urlOf("a"), {{"host", "MiXeD.Glim.Localhost"}});
    // An empty host, and the number 7 in the next call, count as no host at all, so the key is
    // taken from the URL.
    open(urlOf("b"), {{"host", ""}});
    open(urlOf("c"), {{"host", 7}});
    EXPECT_EQ(sortedHosts(lastWindows()), (QStringList{"b.glim.localhost", "c.glim.localhost", "mixed.glim.localhost"}));
    ASSERT_NE(controller().window("mixed.glim.localhost"), nullptr);
    // The key is what the window keeps the user on.
    EXPECT_EQ(controller().window("mixed.glim.localhost")->lockedHost, "mixed.glim.localhost");
    EXPECT_EQ(lastWindows().value("focused").toString(), "c.glim.localhost");
}

TEST_F(GlimletChannelTest, TheSameUrlOnlyFocusesAnotherReloadsWithTheNewSettings) {
    int loads = 0;
    open(urlOf("a", "/one"), {{"title", "First"}, {"reloadLabel", "Reload A"}});
    open(urlOf("b"));
    host::GlimletWindow* a = window("a");
    ASSERT_NE(a, nullptr);
    // Connected after the first open, so the counter sees just the loads that start from here on.
    QObject::connect(a, &host::GlimletWindow::loadStarted, [&loads] { ++loads; });
    const int published = sent("onWindows").size();

    // The URL is the one "a" was opened with, so the window is brought forward and nothing else in
    // this call is applied: the title, the label and canDiscuss are dropped.
    open(urlOf("a", "/one"), {{"title", "Second"}, {"reloadLabel", "Reload B"}, {"canDiscuss", true}});
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(a->labels.reload, "Reload A");
    EXPECT_FALSE(a->canDiscuss);
    // The least recently used host comes first. The order was a, b after the two opens, and
    // focusing "a" moves it to the end.
    EXPECT_EQ(controller().lru(), (QStringList{hostOf("b"), hostOf("a")}));
    EXPECT_GT(sent("onWindows").size(), published);
    EXPECT_EQ(lastWindows().value("focused").toString(), hostOf("a"));

    // A different URL on the same host loads once in the existing window, and this time the new
    // label is taken over.
    open(urlOf("a", "/two"), {{"reloadLabel", "Reload C"}});
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(a->labels.reload, "Reload C");
    EXPECT_EQ(a->currentUrl, urlOf("a", "/two"));
    // The same pointer as before: the window was reused, not closed and made anew.
    EXPECT_EQ(window("a"), a);
}

// The registry holds six windows. After h1 to h5 and h1 again the order is h2, h3, h4, h5, h1; h6
// fills the sixth place without pushing anything out, and h7 then costs h2 its window, which
// leaves h3 as the next to go.
TEST_F(GlimletChannelTest, ASeventhHostEvictsTheLeastRecentlyUsedWindowNotASixth) {
    for (const char* label : {"h1", "h2", "h3", "h4", "h5"}) open(urlOf(label));
    // Using h1 again makes h2 the least recently used.
    open(urlOf("h1"));
    open(urlOf("h6"));
    EXPECT_EQ(controller().hosts().size(), 6);
    EXPECT_EQ(sortedHosts(lastWindows()).size(), 6);

    open(urlOf("h7"));
    EXPECT_EQ(sortedHosts(lastWindows()),
              (QStringList{hostOf("h1"), hostOf("h3"), hostOf("h4"), hostOf("h5"), hostOf("h6"), hostOf("h7")}));
    EXPECT_EQ(window("h2"), nullptr);
    EXPECT_EQ(controller().lru().first(), hostOf("h3"));
}

TEST_F(GlimletChannelTest, CloseOfAnUnknownHostStillPublishesAndFocusClearsWithTheFocusedWindow) {
    open(urlOf("a"));
    open(urlOf("b"));
    const int published = sent("onWindows").size();
    for (const QVariant& arguments : {QVariant(QVariantMap{{"host", "nobody.glim.localhost"}})}) {
        EXPECT_FALSE(call(QStringLiteral("close"), arguments).isValid());
    }
    // Exactly one more: closing a host without a window still makes the channel publish the list,
    // unchanged.
    EXPECT_EQ(sent("onWindows").size(), published + 1);
    EXPECT_EQ(sortedHosts(lastWindows()), (QStringList{hostOf("a"), hostOf("b")}));

    // This sends "B.GLIM.LOCALHOST", which must find the window kept under the lower-case key.
    call(QStringLiteral("close"), QVariantMap{{"host", hostOf("B").toUpper()}});
    EXPECT_EQ(sortedHosts(lastWindows()), QStringList{hostOf("a")});
    // The key stays in the map with a null value, so App can tell "nothing is focused" from a map
    // that lacks the field. Both halves are checked because value() alone gives an invalid
    // QVariant in either case.
    EXPECT_TRUE(lastWindows().contains("focused"));
    EXPECT_FALSE(lastWindows().value("focused").isValid());

    // A "close" without a usable host answers and changes nothing.
    const int before = sent("onWindows").size();
    call(QStringLiteral("close"), QVariantMap{{"host", ""}});
    call(QStringLiteral("close"), QVariant());
    EXPECT_EQ(sent("onWindows").size(), before);
    EXPECT_NE(window("a"), nullptr);
}

TEST_F(GlimletChannelTest, AWindowTheUserClosesIsForgottenAndCloseAllPublishesOnce) {
    open(urlOf("a"));
    open(urlOf("b"));
    open(urlOf("c"));
    // Closes the top-level widget directly, without a "close" over the channel, so the registry
    // has to learn of it from the window itself. The news reaches App later, hence the wait.
    window("b")->window()->close();
    ASSERT_TRUE(waitUntil([this] { return sortedHosts(lastWindows()) == QStringList{hostOf("a"), hostOf("c")}; }));
    EXPECT_EQ(window("b"), nullptr);
    EXPECT_FALSE(controller().lru().contains(hostOf("b")));

    // Marks the end of the earlier publications, which did name windows, so that mid(before)
    // leaves those made by closeAll.
    const int before = sent("onWindows").size();
    call(QStringLiteral("closeAll"));
    ASSERT_TRUE(waitUntil([this] { return lastWindows().value("hosts").toStringList().isEmpty(); }));
    // One publication at the end, never one per window (that would show a list with one left).
    const QList<QVariantMap> published = sent("onWindows").mid(before);
    ASSERT_FALSE(published.isEmpty());
    for (const QVariantMap& windows : published) EXPECT_TRUE(windows.value("hosts").toStringList().isEmpty());
    EXPECT_TRUE(controller().lru().isEmpty());
    // A method the channel does not know is refused with its own exception type, not answered with
    // an empty value.
    EXPECT_THROW(call(QStringLiteral("bringAll")), NotImplementedException);
}

TEST_F(GlimletChannelTest, APageWhoseRenderProcessDiesBeforeItsFirstLoadReportsTheEngineFailed) {
    // A page that never answers: the window has not loaded anything yet.
    page = [](const CannedRequest&) -> std::optional<CannedReply> { return std::nullopt; };
    // The open returns although the page never arrives: its answer does not depend on the load.
    open(urlOf("a"));
    // The signal is emitted by hand in place of a real crash. What matters is that it comes before
    // any load has finished.
    Q_EMIT window("a")->page()->renderProcessTerminated(QWebEnginePage::CrashedTerminationStatus, 11);
    ASSERT_TRUE(waitUntil([this] { return !actions("engineUnavailable").isEmpty(); }));
    EXPECT_EQ(actions("engineUnavailable").first(), (QVariantMap{{"action", "engineUnavailable"}, {"reason", "failed"}}));
}

TEST(GlimletChannelWithoutEngineTest, OpenAnswersAndReportsTheEngineFailedCloseStillPublishes) {
    // This test does without the fixture, whose channel is tied to the real plug-in, so it makes
    // the environment check of SetUp() itself.
    ASSERT_TRUE(kGlimletTestEnvironment);
    TempRoots roots;
    const QString notAPlugin = roots.path() + QStringLiteral("/libostrel_mini_browser.so");
    QFile file(notAPlugin);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and can be read but is no shared library, so the failure comes from loading
    // it and not from a missing path.
    file.write("not a library");
    file.close();
    MethodChannelBus bus;
    QList<GlimletCall> calls;
    bus.setHandler(ChannelSide::App, QStringLiteral("glimlet"), [&calls](MethodCall call) -> QCoro::Task<QVariant> {
        calls.append({call.method, call.argumentMap()});
        co_return QVariant();
    });
    auto loader = std::make_shared<host::WebEnginePluginLoader>(notAPlugin);
    host::GlimletChannel channel(bus, loader, {});
    const auto invoke = [&bus](const QString& method, const QVariant& arguments) {
        return runTask(bus.invoke(ChannelSide::App, QStringLiteral("glimlet"), method, arguments), 30s);
    };
    // Two attempts, because a failed engine must be reported for each open and not just for the
    // first. Neither open throws; both answer with no value and the failure travels as an
    // "onAction".
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_FALSE(invoke("open", QVariantMap{{"url", "http://a.glim.localhost/"}}).isValid());
    ASSERT_TRUE(waitUntil([&calls] { return calls.size() == 2; }));
    for (const GlimletCall& c : calls) {
        EXPECT_EQ(c.method, "onAction");
        EXPECT_EQ(c.arguments, (QVariantMap{{"action", "engineUnavailable"}, {"reason", "failed"}}));
    }
    // With no backend there are no windows to close, but "close" still publishes, with an empty
    // list.
    invoke("close", QVariantMap{{"host", "a.glim.localhost"}});
    ASSERT_TRUE(waitUntil([&calls] { return calls.size() == 3; }));
    EXPECT_EQ(calls.last().method, "onWindows");
    EXPECT_TRUE(calls.last().arguments.value("hosts").toStringList().isEmpty());
    EXPECT_EQ(channel.backend(), nullptr);
    EXPECT_TRUE(loader->tried());
}

}  // namespace
}  // namespace ostrel::test
