/*
 * Builds and shows an action menu about one user: a row for each report reason, then a last row
 * that blocks or unblocks. The menu's callbacks start separate coroutines through fireAndForget,
 * so reporting or blocking does not hold up the menu's own task. These coroutines use the provider
 * container after suspending, so it must outlive them. The page is held in a QPointer instead, as
 * it may close at any point, and is checked before a dialog or snack needs it.
 */
#include "app/features/chat/presentation/moderation/user_moderation_sheet.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/locale_notifier.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/providers/user_block_prefs_notifier.h"
#include "app/core/services/platform/report_page.h"
#include "app/core/widgets/app_dialog.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu_view.h"
#include "app/core/widgets/markdown/link_opening.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/providers.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

namespace {

/// Opens the report page for the signed-in user (no reporter when signed out) in the language of
/// the app, as a link tapped in text would open.
QCoro::Task<void> openReportPage(ProviderContainer& container, QPointer<QWidget> context, ReportReason reason,
                                 QString reportedUserId, QString targetId, ReportTargetType targetType,
                                 std::optional<QString> contextId = std::nullopt) {
    const QString signedIn = *container.read(currentUserIdProvider);
    // An empty id means signed out, and is passed on as no reporter rather than as an empty one.
    const std::optional<QString> reporter = signedIn.isEmpty() ? std::nullopt : std::optional<QString>(signedIn);
    const QString language = QLocale::languageToCode(container.read(localeProvider).locale().language());
    const QString url = buildReportUrl(Env::websiteOrigin(), contextId, language, reason, reportedUserId, reporter,
                                       targetId, targetType);
    auto opening = openMarkdownLink(container, context, url);
    co_await opening;
}

void showModerationSnack(ProviderContainer& container, QWidget* context, const QString& text) {
    // Without a snack service the message is dropped silently; the block or unblock has already
    // been done by then.
    if (const std::shared_ptr<AppSnackService> snacks = *container.read(appSnackServiceProvider)) {
        snacks->showAppSnack(context, text, AppSnackType::success);
    }
}

QCoro::Task<void> unblockModeratedUser(ProviderContainer* container, QPointer<QWidget> context, QString userId) {
    auto unblocking = container->read(userBlockPrefsProvider).setBlocked(userId, false);
    co_await std::move(unblocking);
    // Checked after the await, because the page may have closed while the change was being made.
    // The unblock itself does not depend on it.
    if (!context) co_return;
    showModerationSnack(*container, context, activeAppLocalizations().profileUnblocked());
}

// Asks first, then blocks, then reports success. The name serves only the dialog's texts; the
// block goes by userId.
QCoro::Task<void> blockModeratedUser(ProviderContainer* container, QPointer<QWidget> context, QString userId,
                                     QString name) {
    // The confirmation needs a page to appear on, so without one nothing is blocked.
    if (!context) co_return;
    const AppLocalizations& texts = activeAppLocalizations();
    auto asking = showAppConfirmDialog(context, {.title = texts.profileBlockConfirmTitle(name),
                                                 .message = texts.profileBlockConfirmBody(name),
                                                 .confirmLabel = texts.profileBlockUser(),
                                                 .destructive = true});
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) co_return;
    // The block stands even when the page was left meanwhile; only the snack needs the page.
    auto blocking = container->read(userBlockPrefsProvider).setBlocked(userId, true);
    co_await std::move(blocking);
    if (!context) co_return;
    showModerationSnack(*container, context, activeAppLocalizations().profileBlocked());
}

}  // namespace

QCoro::Task<void> showUserModerationSheet(ProviderContainer& container, QWidget* context, QString userId,
                                          QString displayName) {
    const AppLocalizations& texts = activeAppLocalizations();
    // Read once as the menu is built, so the last row reflects the state at opening.
    const bool blocked = container.read(userBlockPrefsProvider).state().isBlocked(userId);
    const QString trimmed = displayName.trimmed();
    // A display name of only spaces trims to nothing, and the user id then stands in for it in the
    // dialog.
    const QString name = trimmed.isEmpty() ? userId : trimmed;
    ProviderContainer* owner = &container;
    // A tap can come after the page has gone, so the callbacks hold this guarded pointer and not
    // the raw one.
    const QPointer<QWidget> page(context);

    struct ReasonEntry {
        ReportReason reason;
        QString label;
    };
    const QList<ReasonEntry> reasons{
        {ReportReason::porn, texts.reportReasonPorn()},           {ReportReason::harassment, texts.reportReasonHarassment()},
        {ReportReason::hate, texts.reportReasonHate()},           {ReportReason::violence, texts.reportReasonViolence()},
        {ReportReason::spam, texts.reportReasonSpam()},           {ReportReason::other, texts.downloadsFilterOther()},
    };
    QList<AppSheetAction> actions;
    for (const ReasonEntry& entry : reasons) {
        AppSheetAction action;
        action.label = entry.label;
        // The reason is copied into the callback, since entry refers to a local list that must not
        // be relied on at tap time.
        action.onTap = [owner, page, userId, reason = entry.reason] {
            // The reported user is also the report's target, so the same id is passed twice, and
            // no context id is given.
            fireAndForget(openReportPage(*owner, page, reason, userId, userId, ReportTargetType::user),
                          QStringLiteral("report user"));
        };
        actions.append(std::move(action));
    }
    AppSheetAction last;
    if (blocked) {
        last.label = texts.profileUnblockUser();
        // Unblocking runs straight from the tap, with no confirmation, unlike blocking.
        last.onTap = [owner, page, userId] {
            fireAndForget(unblockModeratedUser(owner, page, userId), QStringLiteral("unblock user"));
        };
    } else {
        last.label = texts.profileBlockUser();
        last.destructive = true;
        last.onTap = [owner, page, userId, name] {
            fireAndForget(blockModeratedUser(owner, page, userId, name), QStringLiteral("block user"));
        };
    }
    // Appended after the loop so that it stays below the report reasons.
    actions.append(std::move(last));
    auto showing = showAdaptiveActionMenu(context, std::move(actions), texts.profileReportOrBlock());
    // Waits for the menu only; an action started from it may still be running when this returns.
    co_await std::move(showing);
}

}  // namespace ostrel
