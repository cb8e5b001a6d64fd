// A Glimlet window on Qt WebEngine: what leaves it and what stays, its cookie, its toolbar and
// title, its downloads, the microphone prompt and the file picker.
#include "tests/host/glimlet/glimlet_fixture.h"

#include "app/framework/paths/app_paths.h"
#include "host/image_viewer/hover_pill_button.h"
#include "host/mini_browser/glimlet_container_window.h"
#include "host/mini_browser/glimlet_page.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QNetworkCookie>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QAction>

namespace ostrel::test {
namespace {

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

/// A mark: an opaque square in the middle of a transparent field.
QImage markImage() {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // The square covers 8 to 23 in both directions. Scaled down to a 16 pixel icon, (8, 8) falls
    // inside it and (0, 0) outside, which are the two points the tint test reads.
    for (int y = 8; y < 24; ++y)
        for (int x = 8; x < 24; ++x) image.setPixelColor(x, y, Qt::black);
    return image;
}

CannedReply html(const QByteArray& body) {
    return CannedReply{.status = 200, .headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = body};
}

class GlimletWindowTest : public GlimletFixture {
protected:
    // Replaces the fixture's default page with a small site that is routed by path alone: the
    // query is cut off by QUrl, and a path without a route of its own gets the home page. The host
    // matters just for the favicon.
    GlimletWindowTest() {
        page = [this](const CannedRequest& request) -> std::optional<CannedReply> {
            const QUrl url(QString::fromUtf8(request.target));
            const QString path = url.path();
            // Ends in a slash, so a path can be appended without one: other + "dl" is the "/dl" of
            // the other host.
            const QByteArray other = urlOf("other").toUtf8();
            if (path == "/favicon.ico") {
                // The dot is part of the test, so just the label "fav" itself has an icon.
                if (!request.header("Host").startsWith("fav.")) return CannedReply{.status = 404};
                QImage icon(16, 16, QImage::Format_ARGB32);
                icon.fill(Qt::blue);
                return CannedReply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = pngOf(icon)};
            }
            if (path == "/next") return html("<title>Next page</title><p>next</p>");
            if (path == "/blank-title") return html("<title> \n </title><p>no title</p>");
            // The suggested name holds folder steps and a colon, so a download from here also
            // exercises the cleaning of names.
            if (path == "/dl")
                return CannedReply{.status = 200,
                                   .headers = {{"Content-Type", "application/octet-stream"},
                                               {"Content-Disposition", "attachment; filename=\"../../x:y.desktop\""}},
                                   .body = "payload"};
            if (path == "/frame") return html("<title>Frame</title><iframe src=\"" + other + "\"></iframe>");
            // The elements have fixed places because tests click by coordinates: (60, 40) is in
            // the file input, (60, 170) in the "same" link and (60, 270) in the "download" link.
            // Moving one here means changing the clicks.
            return html("<title>Home</title>"
                        "<input type=file id=f style='position:fixed;left:0;top:0;width:400px;height:120px'>"
                        "<a id=same href='/next' style='position:fixed;left:0;top:150px;width:300px;height:60px'>same</a>"
                        "<a id=dl href='/dl' style='position:fixed;left:0;top:250px;width:300px;height:60px'>download</a>"
                        "<a id=otherdl href='" + other + "dl' download>other download</a>");
        };
    }

    // Uses EXPECT and not ASSERT, since a function that returns a value cannot hold an ASSERT. The
    // result may therefore be null after a failure, which waitForPath() copes with but a caller
    // does not.
    host::GlimletWindow* openLoaded(const QString& label, const QString& path = QStringLiteral("/"), QVariantMap more = {}) {
        open(urlOf(label, path), std::move(more));
        host::GlimletWindow* w = window(label);
        EXPECT_NE(w, nullptr);
        EXPECT_TRUE(waitForPath(w, path)) << path.toStdString();
        return w;
    }
    // Returns before the script has run, so callers wait for its effect and not for this call.
    void runScript(host::GlimletWindow* w, const QString& script) { w->page()->runJavaScript(script); }
    // Gives null for an item the toolbar was built without, which the tests use to show that it is
    // absent.
    QToolButton* item(host::GlimletWindow* w, const char* name) { return w->toolbar()->findChild<QToolButton*>(name); }
};

TEST(GlimletPolicyTest, NavigationDecisionKeepsOnlyTheLockedHostsPagesAndInnerSchemes) {
    using host::GlimletNavigation;
    const QString locked = QStringLiteral("app.glim.localhost");
    const struct {
        const char* url;
        GlimletNavigation decision;
        bool internal;
    } cases[] = {
        {"", GlimletNavigation::allow, false},
        {"https://app.glim.localhost/page?x=1", GlimletNavigation::allow, true},
        {"HTTP://APP.Glim.Localhost:8080/", GlimletNavigation::allow, true},
        {"https://other.glim.localhost/", GlimletNavigation::openExternal, false},
        {"https://sub.app.glim.localhost/", GlimletNavigation::openExternal, false},
        {"https://glim.localhost/", GlimletNavigation::openExternal, false},
        {"mailto:someone@example.com", GlimletNavigation::openExternal, false},
        {"tel:+15550100", GlimletNavigation::openExternal, false},
        {"file:///etc/passwd", GlimletNavigation::openExternal, false},
        {"ostrel-demo://launch", GlimletNavigation::openExternal, false},
        {"about:blank", GlimletNavigation::allow, false},
        {"data:text/plain,hi", GlimletNavigation::allow, true},
        {"blob:https://app.glim.localhost/1234", GlimletNavigation::allow, true},
        {"ws://app.glim.localhost/socket", GlimletNavigation::openExternal, false},
    };
    for (const auto& c : cases) {
        const QUrl url(QString::fromUtf8(c.url));
        EXPECT_EQ(host::glimletNavigationDecision(url, locked), c.decision) << c.url;
        EXPECT_EQ(host::glimletUrlIsInternal(url, locked), c.internal) << c.url;
    }
    // A window that has not loaded yet keeps nothing.
    EXPECT_EQ(host::glimletNavigationDecision(QUrl("http://app.glim.localhost/"), QString()), GlimletNavigation::openExternal);
}

// Separators, colons and control characters are removed, not replaced, and the ends are trimmed:
// "../../x:y.desktop" loses two slashes and the colon and becomes "....xy.desktop". If nothing is
// left, or just "..", the name is "download". Letters outside ASCII and inner spaces survive.
TEST(GlimletPolicyTest, DownloadNamesAreCleanedAndCreatedExclusively) {
    const struct {
        const char* suggested;
        const char* clean;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../x:y.desktop", "....xy.desktop"},
        {"a/b\\c:d.txt", "abcd.txt"},
        {"   ", "download"},
        {"..", "download"},
        {"/:/", "download"},
        {"  name\twith\ncontrol\x01.txt \n", "namewithcontrol.txt"},
        {"报告 2024.pdf", "报告 2024.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::glimletCleanDownloadName(QString::fromUtf8(c.suggested)), QString::fromUtf8(c.clean)) << c.suggested;

    TempRoots roots;
    const QString folder = roots.path();
    // A link planted under the first name is neither followed nor replaced.
    const QString planted = folder + "/1700000000000_file.txt";
    // The link points at a file that does not exist. Code that followed it would create
    // "elsewhere", which is checked for below.
    ASSERT_TRUE(QFile::link(folder + "/elsewhere", planted));
    // The plain name is the number, an underscore and the file name. The link already occupies it,
    // so the first call gets "-1" after the number; that file then exists, so the same request
    // gets "-2".
    const QString first = host::createGlimletDownloadFile(folder, 1700000000000, "file.txt");
    const QString second = host::createGlimletDownloadFile(folder, 1700000000000, "file.txt");
    EXPECT_EQ(first, folder + "/1700000000000-1_file.txt");
    EXPECT_EQ(second, folder + "/1700000000000-2_file.txt");
    EXPECT_FALSE(QFile::exists(folder + "/elsewhere"));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    // The mask picks out the rights of group and others; a result of zero means the file belongs
    // to its owner alone.
    EXPECT_EQ(QFile::permissions(first) & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    // A folder that does not exist gives an empty path, which callers have to check for.
    EXPECT_EQ(host::createGlimletDownloadFile(folder + "/missing", 1, "file.txt"), QString());
}

/// Stands for the desktop's programs: records every URL the process would hand to one.
class DesktopOpener : public QObject {
    Q_OBJECT
public:
    DesktopOpener() {
        // Qt finds the handler by the slot name "open" through the meta-object, so the slot's
        // name, Q_OBJECT and the moc include at the end of the file belong together.
        for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~DesktopOpener() override {
        // The handlers apply to the whole process, so they are taken back for the tests that
        // follow.
        for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened.append(url); }

private:
    // A scheme that is not listed here would go to the real desktop unrecorded, so a test that
    // uses a new one has to add it.
    static constexpr const char* kSchemes[] = {"http", "https", "mailto", "tel", "file", "ostrel-demo"};
};

TEST_F(GlimletWindowTest, EveryWayOutOfTheHostBecomesOneOpenExternalAndThePageStays) {
    // Created before the window, so that a URL handed to the desktop at any point of the test is
    // caught. It has to stay empty: the host reports such URLs to App and opens nothing itself.
    DesktopOpener desktop;
    host::GlimletWindow* w = openLoaded("app");
    const QString other = urlOf("other");
    const struct {
        const char* name;
        QString script;
        QString expected;
    } cases[] = {
        {"link to another host", "location.href = '" + other + "page'", other + "page"},
        {"link to a sibling subdomain", "location.href = '" + urlOf("sub.app") + "'", urlOf("sub.app")},
        {"mail link", "location.href = 'mailto:someone@example.com?subject=hi'", "mailto:someone@example.com?subject=hi"},
        {"custom scheme", "location.href = 'ostrel-demo://launch?x=1'", "ostrel-demo://launch?x=1"},
        {"pop-up to its own host", "window.open('" + urlOf("app", "/next") + "')", urlOf("app", "/next")},
        {"pop-up elsewhere", "window.open('https://example.com/')", "https://example.com/"},
    };
    for (const auto& c : cases) {
        // The count before the script runs separates this case's reports from those of the cases
        // before it.
        const int before = actions("openExternal").size();
        runScript(w, c.script);
        ASSERT_TRUE(waitUntil([&] { return actions("openExternal").size() > before; })) << c.name;
        // The wait ends at the first report. These extra turns give a second one time to show up,
        // since exactly one is expected.
        frames(5);
        const QList<QVariantMap> sentOut = actions("openExternal").mid(before);
        ASSERT_EQ(sentOut.size(), 1) << c.name;
        EXPECT_EQ(sentOut.first().value("url").toString(), c.expected) << c.name;
        // A refused navigation must leave the view where it was, on the home page.
        EXPECT_EQ(w->view()->url().path(), "/") << c.name;
    }
    // Even the pop-up to the window's own host made no second window.
    EXPECT_EQ(controller().hosts(), QStringList{hostOf("app")});

    // The engine refuses "file:" from a web page by itself: nothing leaves, nothing opens.
    const int beforeFile = actions("openExternal").size();
    runScript(w, "location.href = 'file:///etc/passwd'");
    // There is no event to wait for when nothing is meant to happen, so a few turns pass before
    // the check.
    frames(20);
    EXPECT_EQ(actions("openExternal").size(), beforeFile);
    EXPECT_EQ(w->view()->url().path(), "/");
    // The message takes first() of the list, which is evaluated just when the check fails and the
    // list therefore has an entry.
    EXPECT_TRUE(desktop.opened.isEmpty()) << desktop.opened.first().toString().toStdString();

    // A frame of another host is held back like a link.
    const int before = actions("openExternal").size();
    // The page "/frame" is on the locked host and loads as usual; it is the address of the frame
    // inside it that gets reported.
    runScript(w, "location.href = '/frame'");
    ASSERT_TRUE(waitUntil([&] { return actions("openExternal").size() > before; }));
    EXPECT_EQ(actions("openExternal").last().value("url").toString(), other);

    // An "open" whose URL lies on another host than its key loads nothing of it.
    const int beforeMismatch = actions("openExternal").size();
    // The window is locked to its key, keyed.glim.localhost, so the URL on "elsewhere" is foreign
    // to it from the start and goes out as an openExternal.
    open(urlOf("elsewhere"), {{"host", hostOf("keyed")}});
    ASSERT_TRUE(waitUntil([&] { return actions("openExternal").size() > beforeMismatch; }));
    EXPECT_EQ(actions("openExternal").last().value("url").toString(), urlOf("elsewhere"));
    EXPECT_TRUE(desktop.opened.isEmpty());
}

TEST_F(GlimletWindowTest, TheTokenTravelsAsTheGlimletDomainsSecureSessionCookieWithThePageRequest) {
    open(urlOf("app"), {{"token", "tok-123"}});
    host::GlimletWindow* w = window("app");
    ASSERT_TRUE(waitForPath(w, "/"));
    QByteArray pageCookie;
    for (const CannedRequest& request : server.requests())
        if (request.target == "/" && pageCookie.isEmpty()) pageCookie = request.header("Cookie");
    // The first request of the page carries it: the load waited for the store.
    EXPECT_EQ(pageCookie, "access_token=tok-123");
    // The favicon goes through the host's own network access, before the page: no cookie of the window.
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_EQ(server.requests().first().target, "/favicon.ico");
    EXPECT_TRUE(server.requests().first().header("Cookie").isEmpty());

    // Built directly because a request's Cookie header carries name and value alone; the domain
    // and the flags cannot be seen on the server's side.
    const QNetworkCookie made = host::glimletAuthCookie("tok-123", kSuffix);
    EXPECT_EQ(made.name(), "access_token");
    EXPECT_EQ(made.value(), "tok-123");
    // The domain is the one shared by the Glimlet hosts, not the host of a single window.
    EXPECT_EQ(made.domain(), kSuffix);
    EXPECT_EQ(made.path(), "/");
    // The cookie is Secure and yet reached a plain http server above, because the web view counts
    // names below "localhost" as secure origins.
    EXPECT_TRUE(made.isSecure());
    EXPECT_TRUE(made.isHttpOnly());
    EXPECT_TRUE(made.isSessionCookie());
    EXPECT_EQ(made.sameSitePolicy(), QNetworkCookie::SameSite::Lax);

    // Without a token nothing is set, and another window's cookie stays in that window.
    open(urlOf("plain"));
    ASSERT_TRUE(waitForPath(window("plain"), "/"));
    // Checks the page and the favicon request alike. The cookie's domain would match this host as
    // well, so its absence shows that windows do not share a cookie store.
    for (const CannedRequest& request : server.requests())
        if (request.header("Host").startsWith("plain.")) EXPECT_TRUE(request.header("Cookie").isEmpty()) << request.target.constData();
}

TEST_F(GlimletWindowTest, DiscussSendsTheOpenedUrlForwardThePresentOneAndHistoryDrivesBackAndForward) {
    host::GlimletWindow* w = openLoaded("app", "/", {{"canDiscuss", true}});
    EXPECT_FALSE(w->navBackButton()->isEnabled());
    // A click of the user's: the web view skips history entries that scripts made without one.
    ASSERT_TRUE(waitUntil([w] { return w->view()->focusProxy() != nullptr; }));
    // The page can be loaded before its renderer draws a first frame, and a click before that is
    // dropped: clicked again until the link is followed, as a user would.
    bool followed = false;
    for (int attempt = 0; attempt < 5 && !followed; ++attempt) {
        // The events go to the focus proxy, the child widget that takes input for the page, not to
        // the view itself. The point is inside the "same" link, which spans 150 to 210 from the
        // top.
        QTest::mouseClick(w->view()->focusProxy(), Qt::LeftButton, {}, QPoint(60, 170));
        // Five seconds per try and at most five tries. The loop stops as soon as the address
        // changes, so the next page is not clicked.
        followed = waitUntil([w] { return w->view()->url().path() == "/next"; }, 5s);
    }
    ASSERT_TRUE(followed);
    ASSERT_TRUE(waitForPath(w, "/next"));
    ASSERT_TRUE(waitUntil([w] { return w->navBackButton()->isEnabled(); }));
    EXPECT_FALSE(w->navForwardButton()->isEnabled());
    // The page's title replaced the name "open" gave.
    EXPECT_EQ(w->titleButton()->text(), "Next page");

    // Both items are clicked while the view shows "/next" but send different URLs: "discuss" the
    // one the window was opened with, "forward" the one on show.
    item(w, "GlimletDiscuss")->click();
    item(w, "GlimletForward")->click();
    ASSERT_TRUE(waitUntil([this] { return !actions("forward").isEmpty() && !actions("discuss").isEmpty(); }));
    EXPECT_EQ(actions("discuss").last().value("url").toString(), urlOf("app", "/"));
    EXPECT_EQ(actions("forward").last().value("url").toString(), urlOf("app", "/next"));

    w->navBackButton()->click();
    // The address and the button are awaited together, because the button follows the history and
    // need not change in the same turn as the address.
    ASSERT_TRUE(waitUntil([w] { return w->view()->url().path() == "/" && w->navForwardButton()->isEnabled(); }));
    EXPECT_FALSE(w->navBackButton()->isEnabled());
    w->navForwardButton()->click();
    ASSERT_TRUE(waitUntil([w] { return w->view()->url().path() == "/next"; }));
}

TEST_F(GlimletWindowTest, ToolbarIsBuiltOnceWithoutDiscussWhenNotAskedAndABlankTitleKeepsTheName) {
    host::GlimletWindow* w = openLoaded("app", "/blank-title", {{"title", "Given name"}, {"forwardLabel", "Pass on"}});
    QStringList items;
    // Direct children with a "Glimlet" name are collected, which leaves out the helper widgets
    // that QToolBar creates for itself. The list keeps their order, so the check covers the
    // arrangement as well. "GlimletDiscuss" is missing because this open did not ask for it.
    for (QWidget* widget : w->toolbar()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!widget->objectName().isEmpty() && widget->objectName().startsWith("Glimlet")) items.append(widget->objectName());
    EXPECT_EQ(items, (QStringList{"GlimletNavBack", "GlimletNavForward", "GlimletTitle", "GlimletForward", "GlimletReload"}));
    EXPECT_EQ(item(w, "GlimletForward")->toolTip(), "Pass on");
    // The page's title is blanks and a line break. It counts as no title, so the name from "open"
    // stays in the toolbar and on the window.
    EXPECT_EQ(w->displayName(), "Given name");
    EXPECT_EQ(w->window()->windowTitle(), "Given name");
    EXPECT_GE(w->titleButton()->height(), 24);
    // Equal minimum and maximum mean that the title has a fixed width, which has to be set again
    // whenever its text changes; the last check of this test covers that.
    EXPECT_EQ(w->titleButton()->minimumWidth(), w->titleButton()->maximumWidth());

    // Another URL loads in the same window, but the toolbar is not built again: canDiscuss comes
    // too late to add the item, and the forward item keeps the tooltip it was made with.
    open(urlOf("app", "/next"), {{"canDiscuss", true}, {"forwardLabel", "Later"}});
    ASSERT_TRUE(waitForPath(w, "/next"));
    EXPECT_EQ(item(w, "GlimletDiscuss"), nullptr);
    EXPECT_EQ(item(w, "GlimletForward")->toolTip(), "Pass on");
    // The page's title replaces the name, and the item takes the width of its text.
    ASSERT_TRUE(waitUntil([w] { return w->displayName() == "Next page"; }));
    EXPECT_EQ(w->titleButton()->width(), w->titleButton()->sizeHint().width());
}

TEST_F(GlimletWindowTest, TheMarkIsTintedTheFaviconOfItsOwnHostReplacesItAnotherHostsDoesNot) {
    host::GlimletWindow* marked = openLoaded("app", "/", {{"mark", pngOf(markImage())}});
    // The property "titleIcon" names the picture in use: "mark", "favicon" or, when there is
    // neither, "sparkles".
    EXPECT_EQ(marked->titleButton()->property("titleIcon").toString(), "mark");
    // Asked for at a pixel ratio of 1.0, so that the image is 16 pixels wide whatever the screen
    // and the two points below hit the places meant.
    const QImage icon = marked->titleButton()->icon().pixmap(QSize(16, 16), 1.0).toImage();
    // The mark was drawn in black. Its colour gives way to the accent, while its transparent field
    // stays transparent.
    EXPECT_EQ(icon.pixelColor(8, 8).rgba(), QColor::fromRgba(host::GlimletWindow::kAccent).rgba());
    EXPECT_EQ(icon.pixelColor(0, 0).alpha(), 0);
    // This server has no favicon for it: the mark stays.
    frames(10);
    EXPECT_EQ(marked->titleButton()->property("titleIcon").toString(), "mark");

    QImage foreign(16, 16, QImage::Format_ARGB32);
    foreign.fill(Qt::red);
    // Hands the window an icon under a host that is not its own. It must be ignored even though
    // the image itself is fine.
    marked->applyFavicon(hostOf("other"), foreign);
    EXPECT_EQ(marked->titleButton()->property("titleIcon").toString(), "mark");

    host::GlimletWindow* plain = openLoaded("plain");
    EXPECT_EQ(plain->titleButton()->property("titleIcon").toString(), "sparkles");

    // With both a mark and a favicon of its own host, the favicon wins once it has arrived.
    host::GlimletWindow* withIcon = openLoaded("fav", "/", {{"mark", pngOf(markImage())}});
    ASSERT_TRUE(waitUntil([withIcon] { return withIcon->titleButton()->property("titleIcon").toString() == "favicon"; }));
}

TEST_F(GlimletWindowTest, EscapeClosesUnlessAnInputMethodIsComposing) {
    host::GlimletWindow* w = openLoaded("app");
    ASSERT_TRUE(waitUntil([w] { return w->view()->focusProxy() != nullptr; }));
    QWidget* proxy = w->view()->focusProxy();

    // An input method event with preedit text and no commit means that a composition is under way.
    // Escape then belongs to the input method, which uses it to cancel, and must not close the
    // window.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(proxy, &composing);
    QTest::keyClick(proxy, Qt::Key_Escape);
    // Gives a wrongly started close time to take effect before the checks.
    frames(2);
    EXPECT_NE(window("app"), nullptr);
    EXPECT_TRUE(w->window()->isVisible());

    // Commits the text with an empty preedit, which ends the composition, so the next Escape
    // closes the window.
    QInputMethodEvent committed;
    committed.setCommitString(QStringLiteral("你"));
    QCoreApplication::sendEvent(proxy, &committed);
    QTest::keyClick(proxy, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([this] { return controller().hosts().isEmpty(); }));
    EXPECT_TRUE(waitUntil([this] { return lastWindows().value("hosts").toStringList().isEmpty(); }));
}

TEST_F(GlimletWindowTest, ASameHostDownloadLandsInThePrivateFolderAnotherHostsLeaves) {
    host::GlimletWindow* w = openLoaded("app");
    // Clicked by a script; the test below makes the same download with a mouse click.
    runScript(w, "document.getElementById('dl').click()");
    ASSERT_TRUE(waitUntil([this] { return !actions("download").isEmpty(); }));
    const QVariantMap done = actions("download").first();
    const QString path = done.value("path").toString();
    const QString folder = AppPaths::privateTempSubdir("glimlet");
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // The saved name starts with a number the test cannot know, so just the end is compared. The
    // action carries the name as suggested, while the file on disk has the cleaned one.
    EXPECT_TRUE(QFileInfo(path).fileName().endsWith("_" + host::glimletCleanDownloadName(done.value("filename").toString())))
        << path.toStdString();
    EXPECT_FALSE(done.value("filename").toString().isEmpty());
    EXPECT_EQ(done.value("url").toString(), urlOf("app", "/dl"));
    EXPECT_EQ(done.value("mimeType").toString(), "application/octet-stream");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Read right after the action arrived, so "download" must not be sent before the file is
    // complete.
    EXPECT_EQ(file.readAll(), "payload");
    // A finished download has to leave the window's list of jobs.
    EXPECT_TRUE(w->downloadJobs().isEmpty());

    const int before = actions("openExternal").size();
    runScript(w, "document.getElementById('otherdl').click()");
    ASSERT_TRUE(waitUntil([&] { return actions("openExternal").size() > before; }));
    // A download from another host is treated like any other way out: App gets the address and the
    // window fetches nothing.
    EXPECT_EQ(actions("openExternal").last().value("url").toString(), urlOf("other", "/dl"));
    frames(10);
    EXPECT_EQ(actions("download").size(), 1);
    // One file in the folder, the one from the first half: the refused download left nothing
    // behind, not even an empty file.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1);
}

TEST_F(GlimletWindowTest, AClickedSameHostDownloadLinkLandsInThePrivateFolder) {
    // The user's own click, not a script's: the engine handles the two apart.
    host::GlimletWindow* w = openLoaded("app");
    ASSERT_TRUE(waitUntil([w] { return w->view()->focusProxy() != nullptr; }));
    // Inside the "download" link, which spans 250 to 310 from the top.
    QTest::mouseClick(w->view()->focusProxy(), Qt::LeftButton, {}, QPoint(60, 270));
    ASSERT_TRUE(waitUntil([this] { return !actions("download").isEmpty(); }));
    EXPECT_TRUE(actions("downloadFailed").isEmpty());
    QFile file(actions("download").first().value("path").toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "payload");
    // The link turned into a download, so the page itself must not have moved to "/dl".
    EXPECT_EQ(w->page()->url().path(), "/");
}

TEST_F(GlimletWindowTest, TheMicrophonePromptNamesThePageGrantsOnAllowAndAsksAgainAfterDeny) {
    host::GlimletWindow* w = openLoaded("app", "/", {{"micLabels", QVariantMap{{"title", "“{name}” wants the microphone"},
                                                                              {"allow", "Allow"},
                                                                              {"deny", ""}}}});
    const QUrl origin(urlOf("app"));
    // Emits the page's request signal directly, which needs neither a device nor a script. The
    // prompt is made within the signal, so the checks right after it are valid without a wait,
    // including those that expect no prompt.
    const auto ask = [w, &origin](QWebEnginePage::Feature feature) {
        Q_EMIT w->page()->featurePermissionRequested(origin, feature);
    };
    // Requests that include the camera get no prompt, even when the microphone is part of them.
    ask(QWebEnginePage::MediaVideoCapture);
    ask(QWebEnginePage::MediaAudioVideoCapture);
    EXPECT_EQ(w->micPrompt(), nullptr);

    ask(QWebEnginePage::MediaAudioCapture);
    ASSERT_NE(w->micPrompt(), nullptr);
    // "{name}" is filled with the window's present name, which by now is the page's title.
    EXPECT_EQ(w->micPrompt()->text(), "“Home” wants the microphone");
    QPushButton* deny = w->micPrompt()->findChild<QPushButton*>("GlimletMicDeny");
    ASSERT_NE(deny, nullptr);
    // An empty text keeps the window's own.
    EXPECT_EQ(deny->text(), host::GlimletWindow::Labels().micDeny);
    // Modal to its own window alone, so the other windows stay usable while the question is open.
    EXPECT_EQ(w->micPrompt()->windowModality(), Qt::WindowModal);
    deny->click();
    ASSERT_TRUE(waitUntil([w] { return w->micPrompt() == nullptr; }));
    EXPECT_FALSE(w->micGranted());

    // A refusal is not remembered: the next request asks again.
    ask(QWebEnginePage::MediaAudioCapture);
    ASSERT_NE(w->micPrompt(), nullptr);
    w->micPrompt()->findChild<QPushButton*>("GlimletMicAllow")->click();
    ASSERT_TRUE(waitUntil([w] { return w->micPrompt() == nullptr; }));
    EXPECT_TRUE(w->micGranted());
    // After "Allow" the window holds the grant, so a further request is settled without a prompt.
    ask(QWebEnginePage::MediaAudioCapture);
    EXPECT_EQ(w->micPrompt(), nullptr);
}

TEST_F(GlimletWindowTest, TheFileInputAsksThePickerModalToItsWindow) {
    QWidget* askedFor = nullptr;
    // Consulted when the picker is needed, not when the channel is made, so it can be set here
    // although the fixture has already built the channel. The empty list stands for a picker that
    // was cancelled.
    chooseFiles = [&askedFor](QWidget* parent, bool, const QStringList&) {
        askedFor = parent;
        return QStringList();
    };
    host::GlimletWindow* w = openLoaded("app");
    ASSERT_TRUE(waitUntil([w] { return w->view()->focusProxy() != nullptr; }));
    // Inside the file input, which covers the top 120 pixels. It takes a real click because
    // browsers open a file picker just on a user's action.
    QTest::mouseClick(w->view()->focusProxy(), Qt::LeftButton, {}, QPoint(60, 40));
    ASSERT_TRUE(waitUntil([&askedFor] { return askedFor != nullptr; }));
    // The parent is the top-level window and not the web view, so a dialog made with it is modal
    // to the whole window.
    EXPECT_EQ(askedFor, w->window());
}

}  // namespace
}  // namespace ostrel::test

#include "glimlet_window_test.moc"
