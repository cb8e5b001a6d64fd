// Every page of the settings window, both doors with the sheets and sub-pages they open, in the
// four looks (light and dark, English and Japanese), each switched while the app runs: the shots
// are for a person to look through, and every page on the way must open in every look.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"
#include "tests/journeys/settings_rows.h"

namespace ostrel::journey {
namespace {

class SettingsLooksJourney : public Journey {
protected:
    /// Opens the window through the avatar menu's `entry` (0 the general door, 1 the agents door).
    static bool openSettings(App& app, int entry) {
        // Right after the window closed, the first press may only give the main window the focus
        // back: the avatar is pressed again when no menu came.
        if (!app.click({{"object", "railAvatar"}})) return false;
        if (!app.waitFor({{"object", "contextMenuRow"}}, 3s) && !app.click({{"object", "railAvatar"}})) return false;
        return app.click({{"object", "contextMenuRow"}, {"index", entry}}) && app.waitFor({{"object", "settingsWindow"}});
    }
    static bool row(App& app, int index) {
        return app.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"index", index}});
    }
    /// Waits for `object`, lets its fade or slide end, and saves a shot named after the look.
    void shoot(App& app, const QString& object, const QString& what) {
        ASSERT_TRUE(app.waitFor({{"object", object}}, 30s)) << m_look.toStdString() << ": " << what.toStdString();
        QTest::qWait(450);
        EXPECT_FALSE(app.shot(m_look + QLatin1Char('-') + what).isEmpty()) << what.toStdString();
    }
    /// Closes the sheet showing `object` with its close button (once more for each page under it);
    /// the window stays.
    static bool closeSheet(App& app, const QString& object) {
        if (!app.click({{"object", "desktop-modal-close"}, {"index", -1}}) || !app.waitGone({{"object", object}})) return false;
        for (int page = 0; page < 3 && !app.waitGone({{"object", "desktopModalSheet"}}, 2s); ++page)
            if (!app.click({{"object", "desktop-modal-close"}, {"index", -1}})) return false;
        return app.waitGone({{"object", "desktopModalSheet"}}, 2s) && app.waitFor({{"object", "settingsWindow"}}, 2s);
    }

    void walkGeneralDoor(App& app, int lookIndex) {
        ASSERT_TRUE(openSettings(app, 0));
        shoot(app, QStringLiteral("editProfileDesktop"), QStringLiteral("profile"));
        ASSERT_TRUE(app.click({{"object", "profileMyQrRow"}}));
        shoot(app, QStringLiteral("myQrCard"), QStringLiteral("my-qr"));

        ASSERT_TRUE(row(app, kAccountRow));
        shoot(app, QStringLiteral("accountManagementDesktop"), QStringLiteral("account"));
        ASSERT_TRUE(app.click({{"object", "accountBindEmailRow"}}));
        shoot(app, QStringLiteral("bindEmailField"), QStringLiteral("email"));
        // A new address in each look: the service allows one code a minute per address.
        ASSERT_TRUE(app.type({{"object", "bindEmailField"}}, QStringLiteral("looks%1@example.com").arg(lookIndex)));
        ASSERT_TRUE(app.click({{"object", "bindEmailSend"}}));
        shoot(app, QStringLiteral("bindEmailVerifyPage"), QStringLiteral("email-code"));
        ASSERT_TRUE(closeSheet(app, QStringLiteral("bindEmailVerifyPage")));

        ASSERT_TRUE(row(app, kPrivacyRow));
        shoot(app, QStringLiteral("privacySecurityDesktop"), QStringLiteral("privacy"));
        ASSERT_TRUE(app.click({{"object", "privacyDevicesRow"}}));
        shoot(app, QStringLiteral("deviceRow"), QStringLiteral("devices"));
        ASSERT_TRUE(app.click({{"object", "deviceRow"}}));
        shoot(app, QStringLiteral("deviceDetailDesktop"), QStringLiteral("device-detail"));
        ASSERT_TRUE(closeSheet(app, QStringLiteral("deviceDetailDesktop")));
        ASSERT_TRUE(app.click({{"object", "privacyLearnRow"}}));
        shoot(app, QStringLiteral("e2eeHelpView"), QStringLiteral("help"));
        ASSERT_TRUE(closeSheet(app, QStringLiteral("e2eeHelpView")));
        ASSERT_TRUE(app.click({{"object", "privacyBlockedRow"}}));
        shoot(app, QStringLiteral("blockedUsersDesktop"), QStringLiteral("blocked"));
        ASSERT_TRUE(closeSheet(app, QStringLiteral("blockedUsersDesktop")));

        ASSERT_TRUE(row(app, kNotificationsRow));
        shoot(app, QStringLiteral("notificationSettingsDesktop"), QStringLiteral("notifications"));

        ASSERT_TRUE(row(app, kStorageRow));
        shoot(app, QStringLiteral("storageManagementDesktop"), QStringLiteral("storage"));
        ASSERT_TRUE(app.click({{"object", "storageCustomRow"}}));
        shoot(app, QStringLiteral("cacheCleanupView"), QStringLiteral("cleanup"));
        ASSERT_TRUE(closeSheet(app, QStringLiteral("cacheCleanupView")));

        ASSERT_TRUE(row(app, kLanguageRow));
        shoot(app, QStringLiteral("languageSettingsDesktop"), QStringLiteral("language"));

        ASSERT_TRUE(row(app, kAppearanceRow));
        shoot(app, QStringLiteral("appearanceSettingsDesktop"), QStringLiteral("appearance"));
        ASSERT_TRUE(app.click({{"object", "appearanceChatColorsRow"}}));
        shoot(app, QStringLiteral("chatColorSchemeSettingsDesktop"), QStringLiteral("chat-colours"));
        ASSERT_TRUE(app.click({{"object", "chatSchemeChip_custom"}}));
        shoot(app, QStringLiteral("chatSchemeCustomRoles"), QStringLiteral("custom-colours"));

        ASSERT_TRUE(row(app, kAboutRow));
        shoot(app, QStringLiteral("aboutDesktop"), QStringLiteral("about"));
        ASSERT_TRUE(app.click({{"object", "aboutLicencesRow"}}));
        ASSERT_TRUE(app.waitFor({{"object", "licencePackage_*"}}, 30s)) << "the licences are laid out";
        shoot(app, QStringLiteral("openSourceLicensesPage"), QStringLiteral("licences"));
        ASSERT_TRUE(app.click({{"object", "licencePackage_*"}}));
        shoot(app, QStringLiteral("licenseTextPage"), QStringLiteral("licence-text"));

        ASSERT_TRUE(app.key(QStringLiteral("Escape")));
        ASSERT_TRUE(app.waitGone({{"object", "settingsWindow"}}));
    }

    void walkAgentsDoor(App& app) {
        ASSERT_TRUE(openSettings(app, 1));
        shoot(app, QStringLiteral("settingsSidebar"), QStringLiteral("agents"));
        for (int index : {1, 2}) {
            ASSERT_TRUE(row(app, index));
            shoot(app, QStringLiteral("settingsSidebar"), QStringLiteral("agents-%1").arg(index));
        }
        ASSERT_TRUE(app.key(QStringLiteral("Escape")));
        ASSERT_TRUE(app.waitGone({{"object", "settingsWindow"}}));
    }

    QString m_look;

    /// Walks both doors in the light and then the dark look of `language`, switched while the app
    /// runs. `firstLook` numbers the looks across the tests, so each asks for a code of its own.
    void walkLooks(const char* language, int firstLook) {
        App& alice = app(QStringLiteral("alice"), {.theme = QStringLiteral("light"), .language = QLatin1String(language)});
        ASSERT_TRUE(startSignedIn(alice, kAlice));
        int index = firstLook;
        for (const char* theme : {"light", "dark"}) {
            m_look = QStringLiteral("%1-%2").arg(QLatin1String(theme), QLatin1String(language));
            SCOPED_TRACE(m_look.toStdString());
            for (const auto& [name, value] : {std::pair{"theme", theme}, std::pair{"language", language}})
                ASSERT_TRUE(alice.command({{"op", "setting"}, {"name", name}, {"value", value}}).value("ok").toBool());
            walkGeneralDoor(alice, index++);
            if (HasFatalFailure()) return;
            walkAgentsDoor(alice);
            if (HasFatalFailure()) return;
        }
    }
};

// One test per language, so that each stays well inside a test's time on a busy small machine.
TEST_F(SettingsLooksJourney, every_page_opens_in_light_and_dark_english) { walkLooks("en", 0); }

TEST_F(SettingsLooksJourney, every_page_opens_in_light_and_dark_japanese) { walkLooks("ja", 2); }

}  // namespace
}  // namespace ostrel::journey
