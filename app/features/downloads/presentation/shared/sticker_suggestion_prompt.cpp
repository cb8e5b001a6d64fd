/*
 * Turns a raised sticker suggestion into a dialog and brings the user's answer back to the
 * notifier that raised it. listenForStickerSuggestions subscribes to the provider and starts a
 * prompt task when the state holds a suggestion; the prompt awaits the dialog and runs at most one
 * of its three callbacks. Those callbacks carry no suggestion of their own, but look the notifier
 * up when they run.
 */
#include "app/features/downloads/presentation/shared/sticker_suggestion_prompt.h"

#include "app/core/widgets/app_dialog.h"
#include "app/features/downloads/logic/sticker_suggestion.h"
#include "app/framework/async/fire_and_forget.h"
#include "app/l10n/app_localizations.h"

#include <QPointer>
#include <QWidget>

namespace ostrel {

QCoro::Task<void> showStickerSuggestionPrompt(QWidget* context, std::function<void()> add, std::function<void()> dismiss,
                                              std::function<void()> never) {
    const AppLocalizations& l10n = activeAppLocalizations();
    auto asking = showAppChoiceDialog(context, l10n.stickerSuggestTitle(), l10n.stickerSuggestNudge(),
                                      {AppDialogOption{.label = l10n.stickerSuggestNever(), .value = QStringLiteral("never")},
                                       AppDialogOption{.label = l10n.stickerSuggestAdd(), .value = QStringLiteral("add"),
                                                       .primary = true}});
    const std::optional<QVariant> answer = co_await std::move(asking);
    // A dialog closed without a choice gives no value, so picked is empty, matches neither word
    // and ends in the dismiss branch.
    const QString picked = answer ? answer->toString() : QString();
    if (picked == QLatin1String("add")) {
        if (add) add();
    } else if (picked == QLatin1String("never")) {
        if (never) never();
    } else if (dismiss) {
        dismiss();
    }
}

ProviderSubscription listenForStickerSuggestions(ProviderContainer& container, QWidget* root) {
    ProviderContainer* owner = &container;
    QPointer<QWidget> context = root;
    return container.listen(stickerSuggestionProvider, [owner, context](StickerSuggestionNotifier& suggestions) {
        // A notification without a suggestion, or one that comes after the root widget is
        // destroyed and the QPointer reads null, shows nothing.
        if (!suggestions.state() || !context) return;
        // The notifier is read again at the answer: the suggestion may have been replaced, and
        // the container may be gone.
        const auto answer = [owner](auto action) {
            return [owner, action] {
                if (!owner->isDisposed()) action(owner->read(stickerSuggestionProvider));
            };
        };
        fireAndForget(showStickerSuggestionPrompt(
                          context, answer([](StickerSuggestionNotifier& n) {
                              // accept() gives a task, which runs on by itself, so the prompt ends
                              // without waiting for it.
                              fireAndForget(n.accept(), QStringLiteral("stickers.accept"));
                          }),
                          answer([](StickerSuggestionNotifier& n) { n.dismiss(); }),
                          answer([](StickerSuggestionNotifier& n) { n.disableForever(); })),
                      QStringLiteral("stickers.prompt"));
    });
}

}  // namespace ostrel
