/*
 * Defines the open chat and the per-chat reply drafts, which both start as none; the providers
 * hold plain values, and the screens do the changing.
 */
#include "app/core/providers/chat_ui_state_providers.h"

namespace ostrel {

const StateProvider<std::optional<QString>> activeChatProvider{QStringLiteral("activeChatProvider"),
                                                               [](Ref&) { return std::optional<QString>(); }};

const StateProviderFamily<std::optional<Message>, QString> chatReplyDraftProvider{
    QStringLiteral("chatReplyDraftProvider"), [](Ref&, const QString&) { return std::optional<Message>(); },
    ProviderOptions{.autoDispose = true}};

}  // namespace ostrel
