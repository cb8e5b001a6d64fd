// The settings window's device pages driven as a person does: desktop notifications switched off
// keep a friend's message off the notification server, a tone chosen, the cache cleared by age with
// everything that is not the app's cache left alone, and the pages' looks in both themes and
// languages.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/settings_rows.h"
#include "tests/support/fake_desktop_portal.h"
#include "tests/support/fake_notification_server.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>

namespace ostrel::journey {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

class SettingsPagesJourney : public Journey {
protected:
    static bool openSettings(App& app) {
        // Right after the window closed, the first press may only give the main window the focus
        // back: the avatar is pressed again when no menu came.
        if (!app.click({{"object", "railAvatar"}})) return false;
        if (!app.waitFor({{"object", "contextMenuRow"}}, 3s) && !app.click({{"object", "railAvatar"}})) return false;
        return app.click({{"object", "contextMenuRow"}, {"index", 0}}) && app.waitFor({{"object", "settingsWindow"}});
    }
    static bool row(App& app, int index) {
        return app.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"index", index}});
    }
    static bool confirmDialog(App& app) {
        return app.click({{"within", "dialogActionBar"}, {"type", "ostrel::AppButton"}, {"index", -1}});
    }
    /// The device preferences the app stored.
    static QJsonObject preferences(const App& app) {
        QFile file(app.folder() + QStringLiteral("/data/Ostrel/preferences.json"));
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    /// A file of `size` bytes last written `days` ago.
    static bool seed(const QString& path, qint64 size, int days = 40) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(size)) return false;
        const QDateTime then = QDateTime::currentDateTime().addDays(-days);
        return file.setFileTime(then, QFileDevice::FileModificationTime) &&
               file.setFileTime(then, QFileDevice::FileAccessTime);
    }
    static void shoot(App& app, const QString& what) {
        QTest::qWait(500);  // the page's fade ends
        EXPECT_FALSE(app.shot(QStringLiteral("settings-") + what).isEmpty()) << what.toStdString();
    }
    /// Shots of the device pages, the clean-up dialog, the custom colours and the licences.
    static void shootPages(App& app) {
        ASSERT_TRUE(row(app, kStorageRow));
        ASSERT_TRUE(app.waitFor({{"object", "storageManagementDesktop"}}));
        shoot(app, QStringLiteral("storage"));
        ASSERT_TRUE(app.click({{"object", "storageCustomRow"}}));
        ASSERT_TRUE(app.waitFor({{"object", "cacheCleanupView"}}));
        shoot(app, QStringLiteral("cleanup"));
        ASSERT_TRUE(app.key(QStringLiteral("Escape")));
        ASSERT_TRUE(app.waitGone({{"object", "cacheCleanupView"}}));
        ASSERT_TRUE(row(app, kAppearanceRow));
        ASSERT_TRUE(app.waitFor({{"object", "appearanceSettingsDesktop"}}));
        shoot(app, QStringLiteral("appearance"));
        ASSERT_TRUE(app.click({{"object", "appearanceChatColorsRow"}}));
        ASSERT_TRUE(app.click({{"object", "chatSchemeChip_custom"}}));
        ASSERT_TRUE(app.waitFor({{"object", "chatSchemeCustomRoles"}}));
        shoot(app, QStringLiteral("custom-colours"));
        ASSERT_TRUE(row(app, kNotificationsRow));
        ASSERT_TRUE(app.waitFor({{"object", "notificationSettingsDesktop"}}));
        shoot(app, QStringLiteral("notifications"));
        ASSERT_TRUE(row(app, kLanguageRow));
        ASSERT_TRUE(app.waitFor({{"object", "languageSettingsDesktop"}}));
        shoot(app, QStringLiteral("language"));
        ASSERT_TRUE(row(app, kAboutRow));
        ASSERT_TRUE(app.waitFor({{"object", "aboutDesktop"}}));
        shoot(app, QStringLiteral("about"));
        ASSERT_TRUE(app.click({{"object", "aboutLicencesRow"}}));
        ASSERT_TRUE(app.waitFor({{"object", "openSourceLicensesPage"}}));
        ASSERT_TRUE(app.waitFor({{"within", "openSourceLicensesPage"}, {"type", "QLabel"}, {"index", 3}}, 30s))
            << "the licences are laid out";
        shoot(app, QStringLiteral("licences"));
    }
};

TEST_F(SettingsPagesJourney, notifications_off_keep_messages_off_the_desktop_and_the_cache_clears_only_itself) {
    test::PrivateBus bus;
    ASSERT_TRUE(bus.connected()) << "no private session bus";
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.registerOn(bus.connect(QStringLiteral("notification-server"))));

    App& alice = app(QStringLiteral("d1"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& bob = app(QStringLiteral("d2"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("ja")});
    alice.setSessionBus(bus.address());
    ASSERT_TRUE(startSignedIn(alice, kAlice));
    ASSERT_TRUE(startSignedIn(bob, kBob));
    const AppLocalizations& en = alice.l10n();

    // 4. With desktop notifications on, a friend's message in another window's turn reaches the
    // notification server: the server is seen, so its silence below means something.
    ASSERT_TRUE(bob.openChat(QStringLiteral("Alice")));
    ASSERT_TRUE(bob.sendText(QStringLiteral("Are you there?")));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Are you there?"), {}, 30s)) << "the message reached the chat list";
    EXPECT_TRUE(eventually([&] { return server.notifyCalls.size() == 1; })) << "notifications on: one is raised";

    // Switched off: the next message arrives in the chat list and raises nothing. The chosen tone
    // is kept for the next messages.
    ASSERT_TRUE(openSettings(alice));
    ASSERT_TRUE(row(alice, kNotificationsRow));
    ASSERT_TRUE(alice.click({{"object", "notifDesktopRow"}}));
    ASSERT_TRUE(eventually([&] { return preferences(alice).value("notif_desktop_enabled") == QJsonValue(false); }))
        << "the switch stores desktop notifications as off";
    ASSERT_TRUE(alice.click({{"object", "notifTone_glass"}}));
    EXPECT_TRUE(eventually([&] { return preferences(alice).value("notif_tone").toString() == QLatin1String("glass"); }))
        << "Glass is the stored tone";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "settingsWindow"}}));

    const qsizetype raised = server.notifyCalls.size();
    ASSERT_TRUE(bob.sendText(QStringLiteral("Quiet desk, please")));
    ASSERT_TRUE(alice.waitText(QStringLiteral("Quiet desk, please"), {}, 30s)) << "the message reached the chat list";
    QTest::qWait(1500);  // the notification call, were one made, crosses the bus
    EXPECT_EQ(server.notifyCalls.size(), raised) << "a notification was raised with desktop notifications off";

    // 6. Storage: 25 MiB of the cache older than a month is cleared; nothing beside it is touched.
    // The storage page names this run's temporary folder among those left out, so it exists.
    ASSERT_TRUE(openSettings(alice));
    ASSERT_TRUE(row(alice, kStorageRow));
    ASSERT_TRUE(alice.waitFor({{"object", "storageManagementDesktop"}}));
    QString runFolder;
    ASSERT_TRUE(eventually([&] {
        QDirIterator runs(alice.folder() + QStringLiteral("/run/ostrel/tmp"), {QStringLiteral("run-*")}, QDir::Dirs);
        if (runs.hasNext()) runFolder = runs.next();
        return !runFolder.isEmpty();
    })) << "the run's temporary folder";
    // The app's cache folder (named after the program) is the only one in the installation's cache.
    const QStringList caches = QDir(alice.folder() + QStringLiteral("/cache")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(caches.size(), 1) << caches.join(QLatin1Char(' ')).toStdString();
    const QString cache = alice.folder() + QStringLiteral("/cache/") + caches.first();
    const QString downloads = alice.folder() + QStringLiteral("/home/Downloads");
    const QString outside = alice.folder() + QStringLiteral("/cache/elsewhere/target.bin");
    const QStringList untouched{alice.folder() + QStringLiteral("/cache/sibling/old.bin"), downloads + QStringLiteral("/old.bin"),
                                runFolder + QStringLiteral("/pending-attachment.bin"), outside};
    for (const QString& path : untouched) ASSERT_TRUE(seed(path, 3 * kMiB)) << path.toStdString();
    ASSERT_TRUE(seed(cache + QStringLiteral("/file_cache/photo.jpg"), 15 * kMiB));
    ASSERT_TRUE(seed(cache + QStringLiteral("/file_cache/open_files/report.pdf"), 10 * kMiB));
    ASSERT_TRUE(QFile::link(outside, cache + QStringLiteral("/file_cache/link.bin")));

    ASSERT_TRUE(alice.click({{"object", "storageCustomRow"}}));
    ASSERT_TRUE(alice.waitFor({{"object", "cacheCleanupClear"}, {"text", en.storageCleanupClearWithSize(QStringLiteral("25.0 MB"))}}, 30s))
        << "a month's files: the two old cache files, nothing else";
    ASSERT_TRUE(alice.click({{"object", "cacheCleanupClear"}}));
    ASSERT_TRUE(confirmDialog(alice));
    EXPECT_TRUE(alice.waitText(en.storageCleanupCleared(QStringLiteral("25.0 MB")), {}, 30s));
    EXPECT_TRUE(eventually([&] { return !QFile::exists(cache + QStringLiteral("/file_cache/photo.jpg")); }));
    EXPECT_FALSE(QFile::exists(cache + QStringLiteral("/file_cache/open_files/report.pdf")));
    for (const QString& path : untouched) EXPECT_EQ(QFileInfo(path).size(), 3 * kMiB) << path.toStdString() << " is untouched";
    ASSERT_TRUE(alice.key(QStringLiteral("Escape"))) << "the clean-up dialog stays after clearing; Escape closes it";
    ASSERT_TRUE(alice.waitGone({{"object", "cacheCleanupView"}}));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    ASSERT_TRUE(alice.waitGone({{"object", "settingsWindow"}}));

    // The pages in a light English and a dark Japanese look.
    for (App* shown : {&alice, &bob}) {
        ASSERT_TRUE(openSettings(*shown)) << shown->name().toStdString();
        shootPages(*shown);
        ASSERT_TRUE(shown->key(QStringLiteral("Escape")));
    }
}

}  // namespace
}  // namespace ostrel::journey
