// The account section's identity and deletion, the device detail's remove row, and the archive
// rows of the privacy section while a sync runs.
#include "app/core/models/user.h"
#include "app/core/widgets/app_button.h"
#include "app/features/settings/logic/account_identity.h"
#include "app/features/settings/presentation/account_management_desktop.h"
#include "app/features/settings/presentation/device_pages_desktop.h"
#include "app/features/settings/presentation/privacy_security_desktop.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/settings/settings_page_harness.h"

#include <QLineEdit>
#include <QTest>

namespace ostrel::test {
namespace {

TEST(AccountIdentity, the_address_wins_then_the_last_sign_in_then_nothing) {
    User withEmail;
    withEmail.email = QStringLiteral("kim@example.com");
    User withoutEmail;
    const AuthCredential phone = AuthCredential::phone(QStringLiteral("+8613800000001"));
    const AuthCredential email = AuthCredential::email(QStringLiteral("old@example.com"));
    struct Case {
        std::optional<User> user;
        std::optional<AuthCredential> last;
        std::optional<AccountIdentity> want;
    } cases[] = {
        {withEmail, phone, AccountIdentity{QStringLiteral("kim@example.com"), AuthCredentialKind::email}},
        {withoutEmail, phone, AccountIdentity{QStringLiteral("+8613800000001"), AuthCredentialKind::phone}},
        {withoutEmail, email, AccountIdentity{QStringLiteral("old@example.com"), AuthCredentialKind::email}},
        {std::nullopt, phone, AccountIdentity{QStringLiteral("+8613800000001"), AuthCredentialKind::phone}},
        {withoutEmail, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveAccountIdentity(c.user, c.last), c.want);
}

class AccountPagesTest : public SettingsPageHarness {
protected:
    QLineEdit* phraseField() const { return dialog() ? dialog()->findChild<QLineEdit*>(QStringLiteral("dialogField")) : nullptr; }
    AppButton* confirmButton() const { return dialog()->actions()->buttons().value(1); }
};

TEST_F(AccountPagesTest, deletion_needs_the_exact_phrase_and_signs_out_only_when_it_succeeded) {
    signIn();
    OverlayRoute* route = showDesktopSettingsWindow(container, anchor, SettingsDoor::general, SettingsSection::account);
    frames(3);
    auto* window = qobject_cast<SettingsWindow*>(route->content());
    ASSERT_NE(window, nullptr);
    auto* page = qobject_cast<AccountManagementDesktop*>(window->sectionPage());
    ASSERT_NE(page, nullptr);
    saveSnapshot(*this->window, QStringLiteral("settings_account"));

    // A refused deletion keeps the user signed in and the window open.
    accounts->fail = true;
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(page->deleteAccount(), outcome);
    frames(3);
    ASSERT_NE(phraseField(), nullptr);
    for (const QString typed : {QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("DELET")}) {
        phraseField()->setText(typed);
        EXPECT_FALSE(confirmButton()->isEnabled()) << typed.toStdString();
    }
    phraseField()->setText(QStringLiteral("DELETE"));
    ASSERT_TRUE(confirmButton()->isEnabled());
    QTest::mouseClick(confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }));
    EXPECT_EQ(accounts->deletes, 1);
    EXPECT_EQ(snackTexts().value(0), activeAppLocalizations().accountDeleteFailed());
    EXPECT_TRUE(auth().state().isAuthenticated);
    EXPECT_EQ(topRoute(), route);

    accounts->fail = false;
    outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(page->deleteAccount(), outcome);
    frames(3);
    phraseField()->setText(QStringLiteral("DELETE"));
    QTest::mouseClick(confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }));
    EXPECT_EQ(accounts->deletes, 2);
    EXPECT_FALSE(auth().state().isAuthenticated);
    EXPECT_EQ(topRoute(), nullptr) << "the window closed";
}

TEST_F(AccountPagesTest, only_other_devices_can_be_removed) {
    for (const bool current : {true, false}) {
        DeviceListItem device;
        device.deviceId = QStringLiteral("dev-") + (current ? u'a' : u'b');
        device.platform = QStringLiteral("linux");
        device.isCurrent = current;
        device.e2eeRegistered = true;
        device.ikFingerprint = QStringLiteral("ab12 cd34");
        auto* detail = new DeviceDetailDesktop(container, device);
        showInSheet(detail, QStringLiteral("Device details"));
        EXPECT_EQ(detail->removeRow() != nullptr, !current) << device.deviceId.toStdString();
        if (!current) saveSnapshot(*window, QStringLiteral("settings_device_detail"));
        topRoute()->close();
        frames(3);
    }
}

TEST_F(AccountPagesTest, exporting_while_a_sync_runs_only_warns) {
    auto* page = new PrivacySecurityDesktop(container, anchor);
    page->resize(560, 600);
    page->show();
    frames(3);
    busyKind = SyncActivityKind::historySync;
    container.invalidate(syncBusyKindProvider);
    frames(3);
    page->openArchivePage(true);
    EXPECT_EQ(exportPagesBuilt, 0);
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::warning);
    EXPECT_EQ(snacks->snacks[0].message,
              activeAppLocalizations().archiveBusyHint(activeAppLocalizations().syncHistoryEntry()));
    saveSnapshot(*page, QStringLiteral("settings_privacy_busy"));

    busyKind.reset();
    container.invalidate(syncBusyKindProvider);
    frames(3);
    page->openArchivePage(true);
    frames(3);
    EXPECT_EQ(exportPagesBuilt, 1) << "with nothing running the export page opens";
}

}  // namespace
}  // namespace ostrel::test
