// The settings window driven as a new user does, on two computers signed in with one phone
// number: the profile reaching both, an e-mail address added with its code, the devices with a
// removal that signs the other computer out, logging out, and deleting the account.
#include "app/l10n/app_localizations.h"
#include "tests/journeys/journey_fixture.h"

#include <QJsonArray>

namespace ostrel::journey {
namespace {

const QString kNational = QStringLiteral("13800000042");
const QString kAddress = QStringLiteral("kim@example.com");

class SettingsJourney : public Journey {
protected:
    /// Signs in with the phone number through the sign-in pages and the code the service printed;
    /// the number as the service knows it, empty on failure.
    QString signInByPhone(App& app) {
        if (!app.waitFor({{"object", "credential.phone"}}, 30s) || !app.click({{"object", "credential.phone"}})) return {};
        if (!app.waitFor({{"object", "phoneNumberField"}})) return {};
        const QStringList dial = app.texts({{"object", "dialButton"}});
        if (dial.isEmpty()) return {};
        const QString number = dial.first().trimmed() + kNational;
        const int seen = service().codesSeenFor(number);
        if (!app.type({{"object", "phoneNumberField"}}, kNational) || !app.click({{"object", "auth.sendCode"}})) return {};
        const std::optional<QString> code = service().codeFor(number, seen);
        if (!code || !app.waitFor({{"object", "otpCells"}})) return {};
        if (!app.command({{"op", "type"}, {"input", *code}}).value("ok").toBool()) return {};
        return app.waitFor({{"object", "mainShellDesktop"}}, 30s) ? number : QString();
    }

    static bool openSettings(App& app) {
        return app.click({{"object", "railAvatar"}}) &&
               app.click({{"object", "contextMenuRow"}, {"text", app.l10n().settingsDoorGeneral()}}) &&
               app.waitFor({{"object", "settingsWindow"}});
    }
    static bool section(App& app, const QString& label) {
        return app.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", label}});
    }
    /// Replaces the text of the field `object` with `text`.
    static bool replaceText(App& app, const QString& object, const QString& text) {
        return app.click({{"object", object}}) && app.key(QStringLiteral("A"), true) &&
               app.command({{"op", "type"}, {"input", text}}).value("ok").toBool();
    }
    static bool confirmDialog(App& app, const QString& label) {
        return app.click({{"within", "dialogActionBar"}, {"text", label}});
    }
    /// Shots of the sections this window shows, in the app's look.
    static void shootSections(App& app, const QString& prefix) {
        const AppLocalizations& l10n = app.l10n();
        const std::pair<QString, QString> sections[] = {{l10n.profileTitle(), QStringLiteral("profile")},
                                                        {l10n.settingsAccount(), QStringLiteral("account")},
                                                        {l10n.mePrivacySecurity(), QStringLiteral("privacy")}};
        for (const auto& [label, name] : sections) {
            EXPECT_TRUE(section(app, label)) << name.toStdString();
            QTest::qWait(300);
            EXPECT_FALSE(app.shot(prefix + name).isEmpty());
        }
    }
};

TEST_F(SettingsJourney, a_new_user_edits_the_profile_adds_an_email_removes_a_device_and_deletes_the_account) {
    App& first = app(QStringLiteral("d1"), {.theme = QStringLiteral("light"), .language = QStringLiteral("en")});
    App& second = app(QStringLiteral("d2"), {.theme = QStringLiteral("dark"), .language = QStringLiteral("ja")});
    ASSERT_TRUE(first.start());
    const QString number = signInByPhone(first);
    ASSERT_FALSE(number.isEmpty()) << "the first computer signs in by phone";
    ASSERT_TRUE(second.start());
    ASSERT_EQ(signInByPhone(second), number) << "the second computer signs in with the same number";
    const QList<QVariantMap> users = service().query(QStringLiteral("SELECT id FROM users WHERE phone = ?"), {number});
    ASSERT_EQ(users.size(), 1);
    const QString userId = users.first().value(QStringLiteral("id")).toString();
    const AppLocalizations& en = first.l10n();

    // 1. Profile: the new name shows at once on this computer and, after its signal, on the other.
    ASSERT_TRUE(openSettings(first)) << "the avatar menu opens the window on the profile";
    ASSERT_TRUE(first.waitFor({{"object", "editProfileDesktop"}}));
    ASSERT_TRUE(replaceText(first, QStringLiteral("profileNickname"), QStringLiteral("Journey Kim")));
    ASSERT_TRUE(first.type({{"object", "profileTagline"}}, QStringLiteral("Hello from the journey")));
    ASSERT_TRUE(first.click({{"object", "profileSave"}}));
    ASSERT_TRUE(first.waitText(en.commonSaved()));
    EXPECT_TRUE(first.waitFor({{"object", "railAvatar"}, {"name", "Journey Kim"}}))
        << "the rail shows the new name at once";
    EXPECT_TRUE(second.waitFor({{"object", "railAvatar"}, {"name", "Journey Kim"}}, 20s))
        << "the other computer shows it after the service's signal";
    const QList<QVariantMap> stored = service().query(QStringLiteral("SELECT nickname, bio FROM users WHERE id = ?"), {userId});
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().value(QStringLiteral("bio")).toString(), QStringLiteral("Hello from the journey"));

    // 2. Account: the phone row, then an address added with a wrong and then the right code.
    ASSERT_TRUE(section(first, en.settingsAccount()));
    ASSERT_TRUE(first.waitText(number, QStringLiteral("accountManagementDesktop")));
    ASSERT_TRUE(first.click({{"object", "accountBindEmailRow"}}));
    ASSERT_TRUE(first.waitFor({{"object", "bindEmailField"}}));
    EXPECT_FALSE(first.shot(QStringLiteral("settings-add-email")).isEmpty());
    const int seen = service().codesSeenFor(kAddress);
    ASSERT_TRUE(first.type({{"object", "bindEmailField"}}, kAddress));
    ASSERT_TRUE(first.click({{"object", "bindEmailSend"}}));
    const std::optional<QString> code = service().codeFor(kAddress, seen);
    ASSERT_TRUE(code.has_value());
    ASSERT_TRUE(first.waitFor({{"object", "bindEmailVerifyPage"}}));
    const QString wrong = *code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    ASSERT_TRUE(first.command({{"op", "type"}, {"input", wrong}}).value("ok").toBool());
    ASSERT_TRUE(first.waitText(en.authSmsWrongCode(), QStringLiteral("bindEmailVerifyPage")));
    EXPECT_FALSE(first.shot(QStringLiteral("settings-email-code")).isEmpty());
    ASSERT_TRUE(first.command({{"op", "type"}, {"input", *code}}).value("ok").toBool());
    ASSERT_TRUE(first.waitText(en.accountBindEmailSuccess()));
    EXPECT_TRUE(first.waitText(kAddress, QStringLiteral("accountManagementDesktop")));
    EXPECT_TRUE(first.waitGone({{"object", "accountBindEmailRow"}}));

    // 5. Devices: both listed; turning encryption on gives this computer's key a fingerprint; the
    // other computer, removed, loses its connection and is back at the welcome page.
    ASSERT_TRUE(section(first, en.mePrivacySecurity()));
    ASSERT_TRUE(first.click({{"within", "privacyE2eeRow"}, {"type", "ostrel::AppSwitch"}}));
    ASSERT_TRUE(first.waitText(QStringLiteral("Enabled (Beta)"), {}, 30s));
    ASSERT_TRUE(first.click({{"object", "privacyDevicesRow"}}));
    ASSERT_TRUE(first.waitFor({{"object", "deviceRow"}, {"index", 1}}));
    EXPECT_TRUE(first.waitFor({{"object", "deviceFingerprint"}}, 20s)) << "the encrypted device shows its fingerprint";
    EXPECT_FALSE(first.shot(QStringLiteral("settings-devices")).isEmpty());
    ASSERT_TRUE(first.click({{"object", "deviceRow"}, {"index", 1}})) << "the other computer is listed after this one";
    ASSERT_TRUE(first.waitFor({{"object", "deviceRemoveRow"}}));
    EXPECT_FALSE(first.shot(QStringLiteral("settings-device-detail")).isEmpty());
    ASSERT_TRUE(first.click({{"object", "deviceRemoveRow"}}));
    ASSERT_TRUE(confirmDialog(first, en.commonRemove()));
    ASSERT_TRUE(first.waitText(en.deviceRemoved()));
    EXPECT_TRUE(second.waitFor({{"object", "credential.phone"}}, 30s)) << "the removed computer signs itself out";
    EXPECT_FALSE(second.shot(QStringLiteral("removed-device")).isEmpty());
    ASSERT_TRUE(first.key(QStringLiteral("Escape")));

    // The other computer signs in again, in its dark Japanese look, for its shots of the window.
    ASSERT_EQ(signInByPhone(second), number);
    ASSERT_TRUE(openSettings(second));
    shootSections(second, QStringLiteral("settings-"));
    ASSERT_TRUE(second.key(QStringLiteral("Escape")));
    ASSERT_TRUE(second.waitGone({{"object", "settingsWindow"}}));
    shootSections(first, QStringLiteral("settings-"));

    // 7. Log out closes the window before signing out; deleting the account signs out for good.
    ASSERT_TRUE(first.click({{"within", "settingsSidebar"}, {"object", "settingsSidebarRow"}, {"text", en.settingsLogoutConfirm()}}));
    ASSERT_TRUE(confirmDialog(first, en.settingsLogoutConfirm()));
    ASSERT_TRUE(first.waitGone({{"object", "settingsWindow"}}));
    ASSERT_TRUE(first.waitFor({{"object", "credential.phone"}}, 30s));
    ASSERT_EQ(signInByPhone(first), number);
    ASSERT_TRUE(openSettings(first));
    ASSERT_TRUE(section(first, en.settingsAccount()));
    ASSERT_TRUE(first.click({{"object", "accountDeleteCell"}}));
    ASSERT_TRUE(first.type({{"object", "dialogField"}}, QStringLiteral("delete")));
    EXPECT_FALSE(first.shot(QStringLiteral("settings-delete-confirm")).isEmpty());
    ASSERT_TRUE(replaceText(first, QStringLiteral("dialogField"), en.accountDeleteConfirmPhrase()));
    ASSERT_TRUE(confirmDialog(first, en.commonDelete()));
    ASSERT_TRUE(first.waitFor({{"object", "credential.phone"}}, 30s)) << "deleting the account signs out";
    EXPECT_TRUE(second.waitFor({{"object", "credential.phone"}}, 30s)) << "on every computer";
    const QList<QVariantMap> deleted =
        service().query(QStringLiteral("SELECT phone, email FROM users WHERE id = ? AND deleted_at IS NOT NULL"), {userId});
    ASSERT_EQ(deleted.size(), 1) << "the service no longer knows the account";
    EXPECT_TRUE(deleted.first().value(QStringLiteral("phone")).isNull());
    EXPECT_TRUE(service().query(QStringLiteral("SELECT 1 FROM devices WHERE user_id = ?"), {userId}).isEmpty());
}

}  // namespace
}  // namespace ostrel::journey
