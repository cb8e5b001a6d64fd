#include "app/core/shell/desktop_selection.h"

#include "app/core/providers/chat_list_providers.h"
#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/shell_service_providers.h"
#include "app/core/services/shell/app_router.h"
#include "app/features/chat/logic/chat_navigation.h"
#include "app/framework/state/providers.h"

namespace ostrel {

namespace {

template <typename T>
StateProvider<T> selectionState(const char* name) {
    return StateProvider<T>{QString::fromLatin1(name), [](Ref&) { return T(); }};
}

}  // namespace

const StateProvider<ChatSelectionRef> selectedChatProvider = selectionState<ChatSelectionRef>("selectedChatProvider");
const StateProvider<QSet<QString>> selectedChatsProvider = selectionState<QSet<QString>>("selectedChatsProvider");
const StateProvider<std::optional<QString>> chatSelectionAnchorProvider =
    selectionState<std::optional<QString>>("chatSelectionAnchorProvider");
const StateProvider<std::optional<QString>> focusedChatRowProvider =
    selectionState<std::optional<QString>>("focusedChatRowProvider");
const StateProvider<QPointer<QWidget>> chatSearchFocusProvider =
    selectionState<QPointer<QWidget>>("chatSearchFocusProvider");

const StateProvider<std::optional<QString>> selectedContactProvider =
    selectionState<std::optional<QString>>("selectedContactProvider");
const StateProvider<QSet<QString>> selectedContactsProvider = selectionState<QSet<QString>>("selectedContactsProvider");
const StateProvider<std::optional<QString>> selectedContactAnchorProvider =
    selectionState<std::optional<QString>>("selectedContactAnchorProvider");
const StateProvider<std::optional<QString>> focusedContactRowProvider =
    selectionState<std::optional<QString>>("focusedContactRowProvider");

const StateProvider<std::optional<QString>> selectedAgentIdProvider =
    selectionState<std::optional<QString>>("selectedAgentIdProvider");
const StateProvider<std::optional<QString>> selectedSettingsServiceIdProvider =
    selectionState<std::optional<QString>>("selectedSettingsServiceIdProvider");

const StateProvider<double> shellWindowWidthProvider = selectionState<double>("shellWindowWidthProvider");

bool isWideLayout(ProviderContainer& container) { return isWideLayout(*container.read(shellWindowWidthProvider)); }

void openChatSession(ProviderContainer& container, const QString& sessionId, const QString& name, bool isAgent,
                     bool isGroup, const QString& peerId, const QString& initialMessageId) {
    QString peer = peerId;
    if (peer.isEmpty()) {
        const ChatListState& state = container.read(chatListProvider).state();
        const auto found = state.itemsById.constFind(sessionId);
        if (found != state.itemsById.constEnd() && found->type == QLatin1String("self"))
            peer = *container.read(currentUserIdProvider);
    }
    if (isWideLayout(container)) {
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
    if (const std::shared_ptr<AppRouter> router = *container.read(appRouterProvider))
        router->push(chatRoomLocation({.chatId = sessionId,
                                       .name = name,
                                       .isAgent = isAgent,
                                       .isGroup = isGroup,
                                       .peerId = peer,
                                       .messageId = initialMessageId}));
}

}  // namespace ostrel
