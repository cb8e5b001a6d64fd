/*
 * Shows the account's identities with the actions to add an e-mail address and to delete the
 * account, building a new body on each render. Both actions are coroutines started from the rows,
 * and they take an alive token because the page can close while they wait. Deletion runs from the
 * confirmation through the service call to the sign-out; m_deleting marks the time the request is
 * under way, and render() passes it to the delete cell.
 */
#include "app/features/settings/presentation/account_management_desktop.h"

#include "app/core/models/user.h"
#include "app/core/providers/auth_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/services/shell/page_navigator.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/widgets/app_icon_names.h"
#include "app/core/widgets/blocking_loader.h"
#include "app/core/widgets/settings_panel_kit.h"
#include "app/features/settings/data/account_repository.h"
#include "app/features/settings/logic/account_identity.h"
#include "app/features/settings/presentation/bind_email_pages.h"
#include "app/features/settings/presentation/settings_window.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/time/time_providers.h"
#include "app/l10n/app_localizations.h"

#include <QVBoxLayout>

namespace ostrel {

AccountManagementDesktop::AccountManagementDesktop(ProviderContainer& container, QWidget* parent)
    : ConsumerWidget(container, parent), m_lastCredential(container.read(authProvider).lastLoginCredential()) {
    setObjectName(QStringLiteral("accountManagementDesktop"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

// Ends the tokens before the members go, so that a coroutine resuming later can tell that the page
// no longer exists.
AccountManagementDesktop::~AccountManagementDesktop() { m_alive.kill(); }

void AccountManagementDesktop::render() {
    const AppLocalizations& l10n = activeAppLocalizations();
    // Watching the session renders the page again when its user changes, which is how a new
    // address gets its row.
    const std::optional<User> user = watch(authProvider).state().user;
    Scheduler& scheduler = **container().read(schedulerProvider);
    QList<QWidget*> rows;
    rows.append(new PanelInfoRow(container(), PanelInfoRowOptions{.label = l10n.commonImId(),
                                                                  .value = user ? user->id : QString(),
                                                                  .copyable = true,
                                                                  .monospace = true}));
    for (const AccountIdentity& identity : resolveAccountIdentities(user, m_lastCredential)) {
        rows.append(new OptionRowSeparator);
        const bool email = identity.kind == AuthCredentialKind::email;
        auto* row = new PanelInfoRow(container(), PanelInfoRowOptions{
                                                      .label = email ? l10n.authCredentialEmail() : l10n.authCredentialPhone(),
                                                      .value = identity.value});
        row->setObjectName(email ? QStringLiteral("accountEmailRow") : QStringLiteral("accountPhoneRow"));
        rows.append(row);
    }
    // Tests the profile's address, not the list above: an address known only from the last sign-in
    // has a row there, and adding one is still offered.
    if (!user || user->email.isEmpty()) {
        rows.append(new OptionRowSeparator);
        auto* add = new PanelActionRow(scheduler, l10n.accountBindEmail(), QString(), icons::kMailOutline, false, true,
                                       [this] { fireAndForget(addEmail(), QStringLiteral("account.addEmail")); });
        add->setObjectName(QStringLiteral("accountBindEmailRow"));
        rows.append(add);
    }
    auto* gap = new QWidget;
    gap->setFixedHeight(20);
    // The cell gets the flag's value as it is now, so deleteAccount() has to render again after
    // each change of it.
    auto* danger = new DangerActionCell(scheduler, icons::kDeleteForever, l10n.accountDeleteAccount(),
                                        [this] { fireAndForget(deleteAccount(), QStringLiteral("account.delete")); },
                                        m_deleting);
    danger->setObjectName(QStringLiteral("accountDeleteCell"));
    auto* body = new PanelScaffold(new PanelHeader(l10n.settingsAccount()), {new PanelCard(rows), gap, danger});
    if (m_body) {
        m_body->hide();
        m_body->deleteLater();
    }
    m_body = body;
    layout()->addWidget(body);
}

QCoro::Task<void> AccountManagementDesktop::addEmail() {
    // The token and the container pointer are taken before the wait, because members of this page
    // can be reached afterwards only if it is still alive.
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    QCoro::Task<bool> binding = showBindEmailSheet(*owner, this);
    const bool bound = co_await std::move(binding);
    if (bound && alive)
        showPageSnack(*owner, PageContext{this, this}, activeAppLocalizations().accountBindEmailSuccess(),
                      AppSnackType::success);
}

QCoro::Task<void> AccountManagementDesktop::deleteAccount() {
    if (m_deleting) co_return;
    const AliveToken alive = m_alive.token();
    ProviderContainer* owner = &container();
    const AppLocalizations& l10n = activeAppLocalizations();
    QCoro::Task<bool> asking = showAppConfirmDialog(this, AppConfirmDialogOptions{
                                                              .title = l10n.accountDeleteAccount(),
                                                              .message = l10n.accountDeleteDialogContent(),
                                                              .confirmLabel = l10n.commonDelete(),
                                                              .cancelLabel = l10n.commonCancel(),
                                                              .confirmPhrase = l10n.accountDeleteConfirmPhrase(),
                                                              .destructive = true});
    const bool confirmed = co_await std::move(asking);
    // The page or the container may have gone while the dialog was open; either ends the action
    // before anything is deleted, just like a cancel.
    if (!confirmed || !alive || owner->isDisposed()) co_return;
    const std::shared_ptr<AccountRepository> repository = *owner->read(accountRepositoryProvider);
    if (!repository) co_return;
    // Snacks and the loader belong to the main window: the settings window closes on success.
    QPointer<QWidget> mainWindow = window();
    const std::shared_ptr<BlockingLoaderService> loader = makeBlockingLoaderService();
    // Set only after the confirmation, so cancelling leaves the page unchanged. From here on
    // another call returns at its first line.
    m_deleting = true;
    renderNow();
    loader->showBlockingLoader(mainWindow);
    // Stays false if the call throws, whatever the error, so every failure leads to the same
    // message below.
    bool deleted = false;
    try {
        QCoro::Task<void> deleting = repository->deleteMe();
        co_await std::move(deleting);
        deleted = true;
    } catch (...) {
    }
    // Done before the outcome is looked at, so success and failure both lift the loader, even if
    // this page has closed meanwhile. The guarded pointer covers a window that is gone.
    if (mainWindow) loader->hideBlockingLoader(mainWindow);
    if (!deleted) {
        if (!alive) co_return;
        // Clearing the flag and rendering again makes the delete action available for another try.
        m_deleting = false;
        renderNow();
        showPageSnack(*owner, PageContext{this, this}, l10n.accountDeleteFailed(), AppSnackType::error);
        co_return;
    }
    // Closing the window may take this page with it, so nothing below touches a member; the
    // remaining steps use the local container pointer.
    if (alive) {
        if (SettingsWindow* settings = SettingsWindow::of(this)) settings->closeWindow();
    }
    // The sign-out follows a successful deletion even when the page is gone; only a disposed
    // container stops it.
    if (owner->isDisposed()) co_return;
    // The account is gone on the service: there is no session left to revoke there.
    QCoro::Task<void> leaving = owner->read(authProvider).logout(false);
    co_await std::move(leaving);
}

}  // namespace ostrel
