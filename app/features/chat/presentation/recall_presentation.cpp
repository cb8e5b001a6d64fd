/*
 * Reports how recalling a message went and opens the menu of a message that failed to send. A
 * recall waits for the chat's timeline, turns the outcome into a text and shows it as an error
 * snack, where an empty text means there is nothing to say. The menu path turns the available
 * actions into context menu items and leaves the open menu running as a detached task.
 */
#include "app/features/chat/presentation/recall_presentation.h"

#include "app/core/providers/shell_service_providers.h"
#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"
#include "app/core/services/shell/app_snack_service.h"
#include "app/core/widgets/context_menu.h"
#include "app/core/widgets/copy_ack.h"
#include "app/features/chat/logic/message_notifier.h"
#include "app/features/chat/logic/recall_actions.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/framework/state/provider_container.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

namespace {

// Success and a recall already under way give an empty string, which recallMessage takes as a
// reason to stay silent.
QString textFor(const AppLocalizations& texts, RecallOutcome outcome) {
    switch (outcome) {
        case RecallOutcome::windowExpired: return texts.chatRecallErrorExpired();
        case RecallOutcome::notAllowed: return texts.chatRecallErrorNotAllowed();
        case RecallOutcome::rateLimited: return texts.chatRecallErrorRateLimited();
        case RecallOutcome::offline:
        case RecallOutcome::noAnswer: return texts.chatRecallErrorNoAnswer();
        case RecallOutcome::ok:
        case RecallOutcome::alreadyInFlight: break;
    }
    return {};
}

// A null or zero-sized widget gives the screen origin. Otherwise the integer centre is mapped: a
// 100 by 40 widget whose corner is at (200, 300) gives (249, 319).
QPointF centreOf(const QWidget* widget) {
    if (!widget || widget->size().isEmpty()) return {0, 0};
    return QPointF(widget->mapToGlobal(widget->rect().center()));
}

}  // namespace

QCoro::Task<void> recallMessage(PageContext context, ProviderContainer* container, Message message) {
    // The texts of the language in force when the user asked, whatever changes while waiting.
    const AppLocalizations& texts = activeAppLocalizations();
    MessageNotifier& timeline = container->read(messageProvider(message.chatId));
    auto recall = timeline.sendRecall(message.id);
    const RecallOutcome outcome = co_await std::move(recall);
    // The page can close during the wait, and context.widget is used below.
    if (!context.mounted()) co_return;
    const QString text = textFor(texts, outcome);
    if (text.isEmpty()) co_return;
    if (const auto snacks = *container->read(appSnackServiceProvider))
        snacks->showAppSnack(context.widget, text, AppSnackType::error);
}

void showFailedMessageActions(QWidget* context, ProviderContainer& container, const QString& text,
                              std::function<void()> flash, std::function<void()> remove, std::function<void()> resend,
                              std::optional<QPointF> globalPosition) {
    const std::shared_ptr<ContextMenuService> menu = *container.read(contextMenuServiceProvider);
    if (!menu) return;
    const QPointF position = globalPosition ? *globalPosition : centreOf(context);
    const QList<FailedMessageAction> actions =
        failedMessageActions(activeAppLocalizations(), text, std::move(flash), std::move(remove), std::move(resend),
                             [&container, anchor = QPointer<QWidget>(context)](const QString& copied) {
                                 fireAndForget(copyTextResiliently(container, anchor, copied),
                                               QStringLiteral("failed_message_copy"));
                             });
    QList<ContextMenuItem> items;
    items.reserve(actions.size());
    for (const FailedMessageAction& action : actions) {
        ContextMenuItem item;
        item.label = action.label;
        item.icon = AppIcons::icon(action.iconCodePoint, ThemeContext::instance().palette().menuIcon);
        item.onTap = action.action;
        item.destructive = action.destructive;
        items.push_back(std::move(item));
    }
    auto showing = menu->showDesktopContextMenu(context, position, std::move(items));
    // Nobody awaits the menu: the choice arrives through each item's onTap.
    fireAndForget(std::move(showing), QStringLiteral("failed_message_menu"));
}

}  // namespace ostrel
