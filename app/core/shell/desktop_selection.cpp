/*
 * Opens a chat in the way that fits the window's width and holds the provider through which the
 * search field is shared. openChatSession() first settles the peer id, then either replaces the
 * selection or pushes a route. It does one or the other: on a wide window the router is left
 * alone, and on a narrow one the selection is.
 */
#include "app/core/shell/desktop_selection.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/framework/state/providers.h"

namespace ostrel {

// Starts out null. A QPointer does not keep the field alive and clears itself when the field is
// destroyed, so readers must test it each time.
const StateProvider<QPointer<QWidget>> chatSearchFocusProvider{QStringLiteral("chatSearchFocusProvider"),
                                                                 [](Ref&) { return QPointer<QWidget>(); }};

void openChatSession(ProviderContainer& container, const QString& sessionId, const QString& name, bool isAgent,
                     bool isGroup, const QString& peerId, const QString& initialMessageId) {
    QString peer = peerId;
    if (peer.isEmpty()) {
        // The list is consulted only when the caller gave no peer. A chat that is missing from it,
        // or is of another type than "self", goes on with an empty peer id.
        const ChatListState& state = container.read(chatListProvider).state();
        const auto found = state.itemsById.constFind(sessionId);
        if (found != state.itemsById.constEnd() && found->type == QLatin1String("self"))
            peer = *container.read(currentUserIdProvider);
    }
    if (isWideLayout(container)) {
        // Sets a newly allocated, immutable selection each time, even for the chat already open.
        // Empty strings become none here, so readers of the selection test the optional and not
        // the text.
        container.set(selectedChatProvider,
                      std::make_shared<const ChatSelection>(ChatSelection{
                          .sessionId = sessionId,
                          .name = name,
                          .isAgent = isAgent,
                          .isGroup = isGroup,
                          .peerId = peer.isEmpty() ? std::nullopt : std::optional<QString>(peer),
                          .draft = std::nullopt,
                          .initialMessageId = initialMessageId.isEmpty() ? std::nullopt
                                                                         : std::optional<QString>(initialMessageId)}));
        return;
    }
    // Here an empty peer or message id is passed on as an empty string, unlike in the selection.
    // Without a router the request is dropped.
    if (const std::shared_ptr<AppRouter> router = *container.read(appRouterProvider))
        router->push(chatRoomLocation({.chatId = sessionId,
                                       .name = name,
                                       .isAgent = isAgent,
                                       .isGroup = isGroup,
                                       .peerId = peer,
                                       .messageId = initialMessageId}));
}

}  // namespace ostrel
