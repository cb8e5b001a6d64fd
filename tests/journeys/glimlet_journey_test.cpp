// Glimlets in the running app: a Glimlet link in a chat opens the host's own window for its host,
// against the stand-in's demo Glimlet; the window shows the page with its title and the page sees
// the cookie (in the screenshot), a link to another host leaves for the desktop's opener through App
// while the page stays, "mailto:" asks before it leaves, a program's own scheme is refused with the
// warning, neither it nor "file:" reaches any program, a download of the page's own host lands in
// Files, opening the link again keeps the one window,
// Escape closes it, and logging out closes every window.
// Screenshots in light English and dark Chinese.
//
// An agent's own Glimlets, from its owner's side: the agent's chat launcher lists them; one opens
// with Discuss, which brings the agent's chat forward with the draft about that Glimlet, and
// Forward, which asks first and then offers the chats to send it to; a seventh host's window
// closes the one used longest ago.
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/local_agents_journey_support.h"
#include "app/l10n/app_localizations.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

namespace ostrel::journey {
namespace {

constexpr char kSuffix[] = ".glim.localhost";

class GlimletJourney : public Journey {
protected:
    GlimletJourney() {
        // Set before the service and the apps start: both take them from their environment. The
        // web view takes every name below "localhost" as this machine.
        qputenv("OSTREL_SERVICE_DEV_GLIMLET_SUFFIX", kSuffix);
        qputenv("OSTREL_GLIMLET_HOST_SUFFIX", kSuffix);
        // Chromium's sandbox refuses to run as root.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    ~GlimletJourney() override {
        qunsetenv("OSTREL_SERVICE_DEV_GLIMLET_SUFFIX");
        qunsetenv("OSTREL_GLIMLET_HOST_SUFFIX");
    }

    QString demoUrl(const QString& label) const {
        const QUrl origin(m_origin);
        return QStringLiteral("http://%1%2:%3/").arg(label, QLatin1String(kSuffix)).arg(origin.port());
    }
    QString m_origin;
};

TEST_F(GlimletJourney, a_glimlet_link_opens_its_own_window_that_keeps_the_user_on_its_host_and_escape_closes) {
    m_origin = service().origin();
    App& alice = app(QStringLiteral("alice"), Look{});
    App& bob = app(QStringLiteral("bob"), Look{.theme = QStringLiteral("dark"), .language = QStringLiteral("zh")});
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));

    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.sendText(demoUrl(QStringLiteral("weather"))));
    ASSERT_TRUE(alice.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.click({{"object", "glimletCardBlock"}, {"index", -1}}));

    // The window of the Glimlet's host, titled by its page once it has loaded.
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletWindow"}}, 60s));
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 60s));
    EXPECT_FALSE(alice.shot(QStringLiteral("glimlet-window"), QStringLiteral("GlimletWindow")).isEmpty());

    // Where the page is clicked, in the web view below the toolbar. The demo lays its links and
    // buttons out as equal boxes: columns 150 pixels wide from x 24, rows at these heights.
    constexpr int kLinksRow = 148;
    const auto column = [](int index) { return 24 + 150 * index + 75; };
    const QJsonObject page{{"type", "QQuickWidget"}, {"within", "GlimletWindow"}};
    const auto clickPage = [&alice, &page](int x, int y) {
        QJsonObject at = page;
        at.insert("x", x);
        at.insert("y", y);
        return alice.click(at);
    };

    // A link to another Glimlet's host leaves this window: App hands it to the desktop's opener
    // (which this test machine lacks, and says so in the log), and the page stays.
    // Qt's desktop opener names every URL it was handed in the log, quoted.
    const auto openerLines = [&alice](const char* url) {
        QFile log(alice.logFile());
        return log.open(QIODevice::ReadOnly) ? log.readAll().count(QByteArray(QByteArray("'") + url)) : qsizetype(-1);
    };
    const auto openedOnce = [&openerLines](const char* url) {
        const QDeadlineTimer bound(30s);
        while (openerLines(url) < 1 && !bound.hasExpired()) QTest::qWait(100);
        return openerLines(url) == 1;
    };
    ASSERT_TRUE(clickPage(column(1), kLinksRow));
    EXPECT_TRUE(openedOnce("http://other.glim.localhost:"));
    EXPECT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 5s));

    // A mail link asks first, in the main window; only the confirmation hands it on.
    ASSERT_TRUE(clickPage(column(2), kLinksRow));
    ASSERT_TRUE(alice.waitText(alice.l10n().chatOpenExternalAppTitle(), {}, 30s));
    EXPECT_EQ(openerLines("mailto:"), 0) << "the mail link left before the user answered";
    ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"type", "ostrel::AppButton"}, {"index", -1}}));
    EXPECT_TRUE(openedOnce("mailto:demo@example.com"));

    // A program's own scheme is refused with the warning and no program is asked. A file link
    // never leaves the page at all: the engine refuses local files to web pages before any
    // navigation is offered to the window.
    ASSERT_TRUE(clickPage(column(4), kLinksRow));
    EXPECT_TRUE(alice.waitText(alice.l10n().contactsCannotOpenLink(), {}, 30s));
    EXPECT_EQ(openerLines("ostrel-demo:"), 0);
    ASSERT_TRUE(clickPage(column(3), kLinksRow));
    ASSERT_TRUE(alice.waitGone({{"text", alice.l10n().contactsCannotOpenLink()}}, 20s));
    EXPECT_EQ(openerLines("file:"), 0);
    EXPECT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 5s));

    // The same host's download, clicked as a user would, lands in Files under a name that cannot
    // climb out of its folder, is reported, and leaves no temporary copy behind.
    constexpr int kDownloadsRow = 230;
    ASSERT_TRUE(clickPage(column(0), kDownloadsRow));
    const QString saved = QStringLiteral("xy.desktop");
    EXPECT_TRUE(alice.waitText(alice.l10n().viewerDownloaded(saved), {}, 30s)) << "the download is reported";
    const auto temporaryCopies = [&alice] {
        const QRegularExpression temporary(QStringLiteral("^[0-9]+_.*xy\\.desktop$"));
        QStringList found;
        for (QDirIterator it(alice.folder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            if (temporary.match(QFileInfo(it.next()).fileName()).hasMatch()) found << it.filePath();
        return found;
    };
    EXPECT_TRUE(temporaryCopies().isEmpty()) << temporaryCopies().join(u' ').toStdString();
    EXPECT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 5s));
    ASSERT_TRUE(alice.click({{"object", "railTabdownloads"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "downloadsPage"}}));
    EXPECT_TRUE(alice.waitText(saved, QStringLiteral("downloadsFeed"))) << "the download is in Files";
    ASSERT_TRUE(alice.click({{"object", "railTabchat"}}));
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));

    // Opened again, the same host has the one window.
    ASSERT_TRUE(alice.click({{"object", "glimletCardBlock"}, {"index", -1}}));
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 30s));

    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(alice.waitGone({{"object", "GlimletWindow"}}, 15s));

    // The other side sees its own card and its own window, in its own look.
    ASSERT_TRUE(bob.click({{"object", "glimletCardBlock"}, {"index", -1}}));
    ASSERT_TRUE(bob.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 60s));
    EXPECT_FALSE(bob.shot(QStringLiteral("glimlet-window"), QStringLiteral("GlimletWindow")).isEmpty());

    // Logging out from the settings closes every Glimlet window.
    ASSERT_TRUE(bob.click({{"object", "railAvatar"}}));
    ASSERT_TRUE(bob.click({{"object", "contextMenuRow"}, {"index", 0}}));
    ASSERT_TRUE(bob.waitFor({{"object", "settingsWindow"}}));
    ASSERT_TRUE(bob.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"},
                           {"text", bob.l10n().settingsLogoutConfirm()}}));
    ASSERT_TRUE(bob.click({{"within", "dialogActionBar"}, {"type", "ostrel::AppButton"}, {"index", -1}}));
    EXPECT_TRUE(bob.waitGone({{"object", "GlimletWindow"}}, 15s));
}

TEST_F(GlimletJourney, an_agents_glimlets_open_from_its_launcher_discuss_and_forward_and_a_seventh_host_closes_the_oldest) {
    m_origin = service().origin();
    App& alice = app(QStringLiteral("alice"), Look{});
    // Her agent runs on this computer (the fake program), so its chat takes a draft; it has
    // published seven Glimlets, one host each.
    ASSERT_TRUE(installFakeProgram(alice, QStringLiteral("fake_claude.py"), QStringLiteral("claude")));
    const QString workdir = alice.folder() + QStringLiteral("/home/scout");
    QDir().mkpath(workdir);
    const QJsonObject scout = pairLocalAgent(service(), kAlice, QStringLiteral("Scout"), workdir);
    const QString token = scout.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    constexpr int kHosts = 7;
    for (int i = 1; i <= kHosts; ++i) {
        const QJsonObject registered =
            asLocalAgentRuntime(m_origin, token, "POST", QStringLiteral("/v1/agents/me/apps"),
                                {{"app_id", QStringLiteral("trail%1").arg(i)},
                                 {"name", QStringLiteral("Trail %1").arg(i)},
                                 {"url", demoUrl(QStringLiteral("trail%1").arg(i))}});
        ASSERT_EQ(registered.value("code").toInt(-1), 0) << QJsonDocument(registered).toJson().toStdString();
    }
    ASSERT_TRUE(bindLocalAgents(alice, QJsonArray{scout}));
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    const AppLocalizations& texts = alice.l10n();

    ASSERT_TRUE(alice.openChat(QStringLiteral("Scout")));
    ASSERT_TRUE(alice.waitFor({{"object", "composer-field"}}, 60s)) << "the agent comes online: " << alice.describe().toStdString();

    // The launcher lists its Glimlets; the first opens in a window that can discuss it.
    const auto openFromLauncher = [&alice](int index) {
        return alice.launch(QStringLiteral("Trail %1").arg(index)) &&
               alice.waitFor({{"object", "GlimletTitle"}, {"text", QStringLiteral("Demo trail%1").arg(index)}}, 60s);
    };
    ASSERT_TRUE(openFromLauncher(1)) << alice.describe().toStdString();
    ASSERT_TRUE(alice.waitFor({{"within", "GlimletWindow"}, {"object", "GlimletDiscuss"}}));
    EXPECT_FALSE(alice.shot(QStringLiteral("glimlet-window-agent"), QStringLiteral("GlimletWindow")).isEmpty());

    // Discuss: the agent's chat, with a draft about this Glimlet in its composer.
    ASSERT_TRUE(alice.click({{"within", "GlimletWindow"}, {"object", "GlimletDiscuss"}}));
    EXPECT_TRUE(alice.waitText(texts.glimletDiscussDraft(QStringLiteral("Trail 1")), QStringLiteral("composer-field"), 30s))
        << alice.describe().toStdString();

    // Forward: asked first, then the chats to send it to.
    ASSERT_TRUE(alice.click({{"within", "GlimletWindow"}, {"object", "GlimletForward"}}));
    ASSERT_TRUE(alice.waitText(texts.glimletShareConfirmTitle(), {}, 30s));
    ASSERT_TRUE(alice.click({{"within", "dialogActionBar"}, {"text", texts.commonForward()}}));
    EXPECT_TRUE(alice.waitText(texts.forwardTo(), {}, 30s)) << alice.describe().toStdString();
    QTest::qWait(600);  // the question's fade ends
    EXPECT_FALSE(alice.shot(QStringLiteral("glimlet-forward-picker")).isEmpty());
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"text", texts.forwardTo()}}, 15s));

    // Six hosts keep their windows; the seventh closes the one used longest ago, the first.
    const auto windows = [&alice] { return alice.command({{"op", "find"}, {"object", "GlimletWindow"}}).value("count").toInt(-1); };
    for (int i = 2; i < kHosts; ++i) ASSERT_TRUE(openFromLauncher(i)) << "host " << i;
    EXPECT_EQ(windows(), 6);
    ASSERT_TRUE(openFromLauncher(kHosts));
    EXPECT_TRUE(alice.waitGone({{"object", "GlimletTitle"}, {"text", "Demo trail1"}}, 30s)) << "the oldest window closes";
    EXPECT_EQ(windows(), 6);
    EXPECT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo trail2"}}, 5s)) << "the next oldest stays";
}

}  // namespace
}  // namespace ostrel::journey
