#pragma once

// The prompt that offers an image as a sticker, and the root widget's listener that shows it for
// each new suggestion.
#include "app/framework/state/provider_container.h"

#include <functional>
#include <qcoro/qcorotask.h>

class QWidget;

namespace ostrel {

/// Runs `add` for "Add as sticker", `never` for "Don't ask again", `dismiss` when closed otherwise.
/// The texts are the active language's.
QCoro::Task<void> showStickerSuggestionPrompt(QWidget* context, std::function<void()> add, std::function<void()> dismiss,
                                              std::function<void()> never);

/// Shows the prompt over `root` whenever a suggestion is raised; every prompt answers the
/// suggestion current when it is answered.
[[nodiscard]] ProviderSubscription listenForStickerSuggestions(ProviderContainer& container, QWidget* root);

}  // namespace ostrel
