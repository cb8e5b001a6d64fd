// The account section's identity and deletion, the device detail's remove row, the privacy
// section's encryption switch and archive rows, and the blocked users page.
#include "app/core/crypto/e2ee_policy.h"
#include "app/core/crypto/e2ee_remote_store.h"
#include "app/core/models/user.h"
#include "app/core/network/ws/ws_notifier.h"
#include "app/core/providers/device_providers.h"
#include "app/core/providers/e2ee_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/providers/user_profile_providers.h"
#include "app/core/providers/ws_provider.h"
#include "app/core/services/device/device_services.h"
#include "app/core/widgets/async_views.h"
#include "app/core/widgets/desktop_modal_sheet_view.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/core/widgets/app_button.h"
#include "app/core/widgets/app_icons.h"
#include "app/features/settings/logic/account_identity.h"
#include "app/features/settings/presentation/account_management_desktop.h"
#include "app/features/settings/presentation/device_pages_desktop.h"
#include "app/features/settings/presentation/privacy_security_desktop.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/l10n/app_localizations.h"
#include "tests/features/settings/settings_page_harness.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

namespace ostrel::test {
namespace {

// Runs one table through resolveAccountIdentities. The phone comes before the address, what the
// profile holds wins over the last sign-in, and the last sign-in fills in only a kind the profile
// lacks. For example, a profile with just an address and a last sign-in by phone gives both rows,
// phone first.
TEST(AccountIdentity, the_phone_and_the_address_both_show_with_the_last_sign_in_standing_in) {
    User phoneUser;
    phoneUser.phone = QStringLiteral("+8613800000001");
    User bound = phoneUser;
    bound.email = QStringLiteral("kim@example.com");
    User emailOnly;
    emailOnly.email = QStringLiteral("kim@example.com");
    // A loaded profile with neither phone nor address, which is a different input from having no
    // profile at all (std::nullopt).
    const User bare;
    const AuthCredential phone = AuthCredential::phone(QStringLiteral("+8613800000001"));
    // Differs from the profile's address on purpose: a row with this one can only have come from
    // the last sign-in, so it must not appear while the profile has an address of its own.
    const AuthCredential email = AuthCredential::email(QStringLiteral("old@example.com"));
    const AccountIdentity phoneRow{QStringLiteral("+8613800000001"), AuthCredentialKind::phone};
    const AccountIdentity kimRow{QStringLiteral("kim@example.com"), AuthCredentialKind::email};
    struct Case {
        const char* what;
        std::optional<User> user;
        std::optional<AuthCredential> last;
        QList<AccountIdentity> want;
    } cases[] = {
        {"a phone user who added an address", bound, phone, {phoneRow, kimRow}},
        {"the same, signed in by the address", bound, email, {phoneRow, kimRow}},
        {"an address only", emailOnly, email, {kimRow}},
        {"the profile lacks the phone", emailOnly, phone, {phoneRow, kimRow}},
        {"nothing in the profile: the last sign-in", bare, email, {AccountIdentity{QStringLiteral("old@example.com"), AuthCredentialKind::email}}},
        {"no profile yet", std::nullopt, phone, {phoneRow}},
        {"nothing known", bare, std::nullopt, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(resolveAccountIdentities(c.user, c.last), c.want) << c.what;
}

TEST(DeviceIcons, computers_show_a_computer_and_phones_a_phone) {
    const struct {
        const char* platform;
        const char* glyph;
    } cases[] = {{"linux", "computer"}, {"macos", "computer"}, {"windows", "computer"}, {"ios", "smartphone"},
                 {"android", "smartphone"}, {"unknown", "more_horiz"}};
    for (const auto& c : cases) {
        // The icon is turned back into its table entry so that the check can be made on the
        // glyph's name. A platform that is not recognised gets more_horiz, not a guess at phone or
        // computer.
        const AppIconEntry* entry = AppIcons::entry(devicePlatformIcon(QString::fromLatin1(c.platform)));
        ASSERT_NE(entry, nullptr) << c.platform;
        EXPECT_STREQ(entry->name, c.glyph) << c.platform;
        EXPECT_TRUE(AppIcons::has(devicePlatformIcon(QString::fromLatin1(c.platform)))) << c.platform;
    }
}

class AccountPagesTest : public SettingsPageHarness {
protected:
    // Null while no dialog is open, so a test can assert on it to see that the dialog came up.
    QLineEdit* phraseField() const { return dialog() ? dialog()->findChild<QLineEdit*>(QStringLiteral("dialogField")) : nullptr; }
    // Needs an open dialog. The confirm button is the second action, and value(1) gives null when
    // there are fewer than two.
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
    // deleteAccount() stays suspended until its dialog is answered, so the test cannot simply run
    // it to the end. The shared outcome lets the test drive the dialog meanwhile and see later
    // that the task has finished.
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(page->deleteAccount(), outcome);
    frames(3);
    ASSERT_NE(phraseField(), nullptr);
    // Wrong case and a missing last letter both keep the button disabled, so the comparison is
    // exact.
    for (const QString typed : {QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("DELET")}) {
        phraseField()->setText(typed);
        EXPECT_FALSE(confirmButton()->isEnabled()) << typed.toStdString();
    }
    phraseField()->setText(QStringLiteral("DELETE"));
    ASSERT_TRUE(confirmButton()->isEnabled());
    QTest::mouseClick(confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }));
    // The counter includes attempts that fail, which is why it reads 2 after the second run.
    EXPECT_EQ(accounts->deletes, 1);
    EXPECT_EQ(snackTexts().value(0), activeAppLocalizations().accountDeleteFailed());
    EXPECT_TRUE(auth().state().isAuthenticated);
    EXPECT_EQ(topRoute(), route);

    accounts->fail = false;
    // A fresh outcome is needed: the first one is already done, so waiting on it would end at
    // once.
    outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(page->deleteAccount(), outcome);
    frames(3);
    // The second attempt opens its own dialog, so the phrase has to be entered again.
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
        // For the current device the row is not created at all, rather than being disabled or
        // hidden: removeRow() is null for dev-a and set for dev-b.
        EXPECT_EQ(detail->removeRow() != nullptr, !current) << device.deviceId.toStdString();
        if (!current) saveSnapshot(*window, QStringLiteral("settings_device_detail"));
        // The sheet is closed before the next turn, so that topRoute() then means the new sheet.
        topRoute()->close();
        frames(3);
    }
}

/// Every label's text under `root`.
QStringList labelTexts(const QWidget* root) {
    QStringList texts;
    // findChildren() searches the whole subtree and does not look at visibility, so texts of
    // hidden labels are in the list as well.
    for (const QLabel* label : root->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

TEST_F(AccountPagesTest, sheets_open_during_a_language_switch_follow_it) {
    // The help sheet opened from the privacy page, and a device's detail in a sheet, both open
    // while the language changes as the app changes it: the active catalogue, then the event
    // through the window.
    auto* page = new PrivacySecurityDesktop(container, anchor);
    page->resize(560, 600);
    page->show();
    frames(3);
    const QList<PanelActionRow*> rows = page->findChildren<PanelActionRow*>(QStringLiteral("privacyLearnRow"));
    // The object name can match more than one row, so the one actually on screen is picked; a
    // hidden one could not take the click.
    const auto learn = std::find_if(rows.begin(), rows.end(), [](PanelActionRow* row) { return row->isVisible(); });
    ASSERT_NE(learn, rows.end());
    // Through the window, as a pointer does: the row's ink child takes the tap.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, (*learn)->mapTo(window.get(), (*learn)->rect().center()));
    // The help view exists only once the click has been handled and the sheet has opened, so time
    // has to pass before the search.
    lapse(300);
    auto* help = window->findChild<E2eeHelpView*>();
    ASSERT_NE(help, nullptr);
    DeviceListItem device;
    device.deviceId = QStringLiteral("dev-b");
    device.platform = QStringLiteral("linux");
    auto* detail = new DeviceDetailDesktop(container, device);
    showInSheet(detail, QStringLiteral("Device details"));

    // The expected texts are taken straight from the Japanese catalogue, not from the active one,
    // so they hold even if the switch itself failed.
    const AppLocalizations& japanese = lookupAppLocalizations(u"ja");
    // The catalogue has to change before the event goes out: widgets fetch their texts again when
    // they get the event, and in the other order they would read the old language.
    setActiveLocale(QLocale(QLocale::Japanese));
    QEvent change(QEvent::LanguageChange);
    // Sent to the top window only. Qt passes a language change on to child widgets, and that is
    // how both sheets hear of it.
    QCoreApplication::sendEvent(window.get(), &change);
    frames(3);
    EXPECT_EQ(DesktopModalSheet::of(help)->title(), japanese.e2eeHelpModalTitle());
    EXPECT_TRUE(labelTexts(help).contains(japanese.e2eeHelpScopeTitle())) << labelTexts(help).join(u'|').toStdString();
    const QStringList shown = labelTexts(detail);
    // Looks for the word inside each text, since a label may show more than the bare word.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& text) { return text.contains(japanese.deviceId()); }))
        << shown.join(u'|').toStdString();
    // The active locale is shared by the whole process, so it is put back for later tests. Only
    // EXPECT checks stand between the switch and this line, so it is reached even when one of them
    // fails.
    setActiveLocale(QLocale(QLocale::English));
}

TEST_F(AccountPagesTest, exporting_while_a_sync_runs_only_warns) {
    auto* page = new PrivacySecurityDesktop(container, anchor);
    page->resize(560, 600);
    page->show();
    frames(3);
    busyKind = SyncActivityKind::historySync;
    // Changing the plain field notifies nobody. The provider has to be invalidated before the page
    // can see the new value.
    container.invalidate(syncBusyKindProvider);
    frames(3);
    page->openArchivePage(true);
    // The page is refused before it is built, not opened and then closed.
    EXPECT_EQ(exportPagesBuilt, 0);
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::warning);
    // The hint names the activity that is in the way, here the history sync set above.
    EXPECT_EQ(snacks->snacks[0].message,
              activeAppLocalizations().archiveBusyHint(activeAppLocalizations().syncHistoryEntry()));
    saveSnapshot(*page, QStringLiteral("settings_privacy_busy"));

    // An empty value means that no sync is running.
    busyKind.reset();
    container.invalidate(syncBusyKindProvider);
    frames(3);
    page->openArchivePage(true);
    frames(3);
    EXPECT_EQ(exportPagesBuilt, 1) << "with nothing running the export page opens";
}

/// The privacy page over the real switch: the app's key stores, policy and realtime connection
/// against the stand-in service.
class PrivacySwitchTest : public SettingsPageHarness {
protected:
    // Brings the session to a known start: signed in, device registered and reported, and the
    // first realtime connection made. Only then is the page built, so each test begins with
    // connectionsMade at 1.
    void SetUp() override {
        signIn();
        env.run((*container.read(deviceApiProvider))->registerDevice());
        (*container.read(deviceRegistrationCoordinatorProvider))->reportRegistered();
        // Counts changes into the connected state, not notifications. The sequence connected,
        // connected, disconnected, connected adds 2, because the repeated state is skipped through
        // m_wasConnected.
        m_connections = container.listen(wsProvider, [this](WsNotifier& ws) {
            const bool connected = ws.state().status == WsConnStatus::connected;
            if (connected && !m_wasConnected) ++connectionsMade;
            m_wasConnected = connected;
        });
        // Without this wait the first connection could come in during a test and be taken for a
        // reconnect.
        ASSERT_TRUE(env.waitFor([&] { return connectionsMade == 1; }, std::chrono::seconds(20))) << "the first connection";
        page = new PrivacySecurityDesktop(container, anchor);
        page->resize(560, 600);
        page->show();
        frames(3);
    }

    // Asks the service through a newly made store on each call, so the answer does not come from
    // the page or from the local policy.
    bool serviceFlag() { return env.run(E2EERemoteStore(*container.read(keyServiceClientProvider)).getEnabled()); }
    // This device's own view of the switch. It can differ from serviceFlag(), and the tests below
    // depend on telling the two apart.
    bool localFlag() { return env.run((*container.read(e2eePolicyProvider))->isEnabled()); }
    /// Moves the switch to `on` and lets fake time run until the page has reacted.
    void toggle(bool on) {
        auto outcome = std::make_shared<detail::TaskOutcome<void>>();
        detail::capture(page->toggleE2ee(on), outcome);
        // The limit of 30 s leaves room for the page's own 15 s timeout. A failed ASSERT in a
        // helper leaves only the helper, so the calling test goes on to its own checks.
        ASSERT_TRUE(env.waitFor([&] { return outcome->done; }, std::chrono::seconds(30)));
        frames(2);
    }

    PrivacySecurityDesktop* page = nullptr;
    int connectionsMade = 0;

private:
    bool m_wasConnected = false;
    // Declared last and therefore destroyed first, before the counter and the flag that its
    // callback writes to.
    ProviderSubscription m_connections;
};

TEST_F(PrivacySwitchTest, an_enable_whose_key_upload_hangs_times_out_after_15_s_and_sets_the_service_flag_back) {
    // Twice the 15 s limit, so the toggle has to give up while the upload is still held.
    keyUploadHold = std::chrono::seconds(30);
    // Read from the scheduler's clock, the same fake time that the waits move on, so the duration
    // below does not depend on the speed of the machine.
    const qint64 started = env.scheduler->clock().nowMs();
    auto outcome = std::make_shared<detail::TaskOutcome<void>>();
    detail::capture(page->toggleE2ee(true), outcome);
    frames(2);
    ASSERT_TRUE(page->toggling());
    EXPECT_FALSE(page->e2eeRow()->toggle()->enabledForInput()) << "the switch is busy while the toggle runs";
    EXPECT_FALSE(page->e2eeRow()->toggle()->value()) << "and shows its current value";
    // This has to be seen true at some point. Otherwise the false at the end would prove nothing,
    // as the flag might never have been set.
    EXPECT_TRUE(env.waitFor([&] { return serviceFlag(); })) << "the service's flag goes on before the keys are published";

    lapse(14000);
    EXPECT_TRUE(page->toggling()) << "still waiting one second before the limit";
    EXPECT_TRUE(snacks->snacks.isEmpty());

    ASSERT_TRUE(env.waitFor([&] { return outcome->done; }, std::chrono::seconds(20)));
    frames(2);
    const qint64 took = env.scheduler->clock().nowMs() - started;
    // The window is one second wide: at least the full 15000 ms, and under 16000 so that the 30 s
    // hold cannot be what ended the wait.
    EXPECT_GE(took, 15000);
    EXPECT_LT(took, 16000);
    ASSERT_EQ(snacks->snacks.size(), 1);
    EXPECT_EQ(snacks->snacks[0].type, AppSnackType::warning);
    EXPECT_EQ(snacks->snacks[0].message, activeAppLocalizations().e2eeEnableTimeout());
    EXPECT_FALSE(page->toggling());
    EXPECT_FALSE(page->e2eeOn()) << "the switch keeps its previous value";
    EXPECT_TRUE(page->e2eeRow()->toggle()->enabledForInput());
    EXPECT_FALSE(serviceFlag()) << "set back, so the service does not announce keys this device never published";
    EXPECT_FALSE(localFlag());
    // The 1 is the connection made in SetUp().
    EXPECT_EQ(connectionsMade, 1) << "nothing changed locally, so no reconnect";
    saveSnapshot(*page, QStringLiteral("settings_privacy_enable_timeout"));
}

TEST_F(PrivacySwitchTest, turning_encryption_off_always_reconnects) {
    // From on, and from a switch that was already off here (the service's flag alone on).
    struct Case {
        const char* name;
        bool enableFirst;
    } cases[] = {{"from on", true}, {"already off locally", false}};
    // Both cases run on the same page and their order matters: the first ends with everything off,
    // which is the local state the second starts from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enableFirst) {
            toggle(true);
            ASSERT_TRUE(page->e2eeOn()) << snackTexts().join(u'|').toStdString();
            ASSERT_TRUE(localFlag());
        } else {
            // Writes the service's flag past the page, so the local switch stays off and the two
            // disagree.
            env.run(E2EERemoteStore(*container.read(keyServiceClientProvider)).setEnabled(true));
        }
        // Turning encryption on may itself reconnect. The count is taken only once the connection
        // is up, or a connection still on its way would be mistaken for the one that turning off
        // must cause.
        ASSERT_TRUE(env.waitFor([&] { return container.read(wsProvider).state().status == WsConnStatus::connected; }));
        const int before = connectionsMade;
        snacks->snacks.clear();

        // In the second case the page already shows off. The call must still do its work, clear
        // the service's flag and reconnect.
        toggle(false);
        EXPECT_TRUE(snacks->snacks.isEmpty()) << snackTexts().join(u'|').toStdString();
        EXPECT_FALSE(page->e2eeOn());
        EXPECT_FALSE(serviceFlag());
        EXPECT_FALSE(localFlag());
        EXPECT_TRUE(env.waitFor([&] { return connectionsMade == before + 1; }))
            << "a new handshake, so the connection stops announcing encryption";
    }
}

class BlockedUsersTest : public SettingsPageHarness {
protected:
    QList<QWidget*> rows(QWidget* page) const {
        QList<QWidget*> shown;
        // Rows are found by object name and then filtered with isVisibleTo(), which asks whether a
        // row would show if the page did. A row that was hidden but not yet deleted is not
        // counted.
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("blockedUserRow")))
            if (row->isVisibleTo(page)) shown.append(row);
        return shown;
    }
    QSet<QString> blocked() { return container.read(userBlockPrefsProvider).state().blocked; }
};

TEST_F(BlockedUsersTest, a_blocked_friend_goes_by_the_remark_given_them) {
    signIn();
    const QString ann = QStringLiteral("usr_blocked_ann");
    // The block list holds only ids, so the name in the row has to come from the friend list set
    // below.
    env.run(container.read(userBlockPrefsProvider).setBlocked(ann, true));
    Friendship remarked;
    remarked.id = ann;
    remarked.nickname = QStringLiteral("ann_account");
    // The remark differs from the nickname, so the label found at the end shows which of the two
    // was used.
    remarked.remark = QStringLiteral("Ann (work)");
    container.set(friendListValueProvider, std::optional<QList<Friendship>>(QList<Friendship>{remarked}));

    auto* page = new BlockedUsersDesktop(container);
    showInSheet(page, activeAppLocalizations().settingsBlockedUsers());
    // Guards the first() below, which needs a non-empty list.
    ASSERT_EQ(rows(page).size(), 1);
    QStringList names;
    for (const QLabel* label : rows(page).first()->findChildren<QLabel*>()) names << label->text();
    EXPECT_TRUE(names.contains(QStringLiteral("Ann (work)"))) << names.join(u'|').toStdString();
}

TEST_F(BlockedUsersTest, unblocking_removes_the_row_at_once_and_the_last_one_leaves_the_empty_state) {
    signIn();
    const QString ann = QStringLiteral("usr_blocked_ann");
    const QString ben = QStringLiteral("usr_blocked_ben");
    // Both are blocked before the page is built, so it starts with two rows.
    for (const QString& id : {ann, ben}) env.run(container.read(userBlockPrefsProvider).setBlocked(id, true));
    ASSERT_EQ(blocked(), (QSet<QString>{ann, ben}));

    auto* page = new BlockedUsersDesktop(container);
    showInSheet(page, activeAppLocalizations().settingsBlockedUsers());
    ASSERT_EQ(rows(page).size(), 2);
    for (const QScrollBar* bar : page->findChildren<QScrollBar*>())
        EXPECT_FALSE(bar->isVisible()) << "two rows fit the sheet";
    saveSnapshot(*window, QStringLiteral("settings_blocked_users"));

    // Each value is who must still be blocked after that turn's click. First it is ben, so the top
    // row has to be ann's; then it is an empty id, which stands for nobody.
    for (const QString& remaining : {ben, QString()}) {
        SCOPED_TRACE(remaining.toStdString());
        // Cleared each turn, so that exactly one message is expected per unblock.
        snacks->snacks.clear();
        // Read again each turn because the previous click removed a row, and pointers from the old
        // list may no longer be valid.
        QList<QWidget*> shown = rows(page);
        ASSERT_FALSE(shown.isEmpty());
        auto* unblock = shown.first()->findChild<AppButton*>(QStringLiteral("blockedUserUnblock"));
        ASSERT_NE(unblock, nullptr);
        clickAsUser(unblock);
        frames(3);
        // The stored set and the visible rows are checked separately, so a row that vanished
        // without the block being lifted would be noticed.
        EXPECT_EQ(blocked(), remaining.isEmpty() ? QSet<QString>{} : QSet<QString>{remaining});
        EXPECT_EQ(rows(page).size(), remaining.isEmpty() ? 0 : 1);
        EXPECT_EQ(snackTexts(), QStringList{activeAppLocalizations().profileUnblocked()});
    }
    EmptyState* empty = page->findChild<EmptyState*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisibleTo(page)) << "nobody left: the empty state";
    saveSnapshot(*window, QStringLiteral("settings_blocked_users_empty"));

    // The unblocks reached the service: the list read again from both keeps nobody.
    env.waitFor([] { return false; }, std::chrono::milliseconds(300));
    // Throws away the state held in memory so that the next read has to load it again. The waits
    // on both sides use a condition that is never true, so each one runs its full 300 ms: the
    // first for the writes to arrive, the second for the reload to finish.
    container.invalidate(userBlockPrefsProvider);
    env.waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(blocked().isEmpty());
}

}  // namespace
}  // namespace ostrel::test
