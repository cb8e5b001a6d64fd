// Glimlets in the running app: a Glimlet link in a chat opens the host's own window for its host,
// against the stand-in's demo Glimlet; the window shows the page with its title and the page sees
// the cookie (in the screenshot), a link to another host leaves for the desktop's opener through App
// while the page stays, opening the link again keeps the one window, and Escape closes it.
// Screenshots in light English and dark Chinese.
#include "tests/journeys/journey_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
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
    ASSERT_TRUE(alice.openChat(QStringLiteral("Bob")));
    ASSERT_TRUE(alice.click({{"object", "glimletCardBlock"}, {"index", -1}}));

    // The window of the Glimlet's host, titled by its page once it has loaded.
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletWindow"}}, 60s));
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 60s));
    EXPECT_FALSE(alice.shot(QStringLiteral("glimlet-window"), QStringLiteral("GlimletWindow")).isEmpty());

    // Where the page is clicked, in the web view below the toolbar (the demo's layout is fixed).
    const QJsonObject page{{"type", "QQuickWidget"}, {"within", "GlimletWindow"}};
    const auto clickPage = [&alice, &page](int x, int y) {
        QJsonObject at = page;
        at.insert("x", x);
        at.insert("y", y);
        return alice.click(at);
    };

    // A link to another Glimlet's host leaves this window: App hands it to the desktop's opener
    // (which this test machine lacks, and says so in the log), and the page stays.
    const auto openerLines = [&alice] {
        QFile log(alice.logFile());
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("launch 'http://other.glim.localhost:") : qsizetype(-1);
    };
    ASSERT_TRUE(clickPage(182, 149));
    const QDeadlineTimer bound(30s);
    while (openerLines() < 1 && !bound.hasExpired()) QTest::qWait(100);
    EXPECT_EQ(openerLines(), 1);
    EXPECT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 5s));

    // Opened again, the same host has the one window.
    ASSERT_TRUE(alice.click({{"object", "glimletCardBlock"}, {"index", -1}}));
    ASSERT_TRUE(alice.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 30s));

    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(alice.waitGone({{"object", "GlimletWindow"}}, 15s));

    // The other side sees its own card and its own window, in its own look.
    ASSERT_TRUE(bob.click({{"object", "glimletCardBlock"}, {"index", -1}}));
    ASSERT_TRUE(bob.waitFor({{"object", "GlimletTitle"}, {"text", "Demo weather"}}, 60s));
    EXPECT_FALSE(bob.shot(QStringLiteral("glimlet-window"), QStringLiteral("GlimletWindow")).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
