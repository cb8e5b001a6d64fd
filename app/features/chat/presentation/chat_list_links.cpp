#include "app/features/chat/presentation/chat_list_links.h"

#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<ChatListPageOpener> deletedChatsPageOpenerProvider{QStringLiteral("deletedChatsPageOpenerProvider"),
                                                                  [](Ref&) { return ChatListPageOpener(); }};
const Provider<ChatListPageOpener> createAgentPageOpenerProvider{QStringLiteral("createAgentPageOpenerProvider"),
                                                                 [](Ref&) { return ChatListPageOpener(); }};
// The defaults here are default-constructed, so their std::function members are empty. Calling an
// empty one throws std::bad_function_call, so a reader has to test what it gets first, as the chat
// list page does before opening.
const Provider<ChatExportLink> chatExportLinkProvider{QStringLiteral("chatExportLinkProvider"),
                                                      [](Ref&) { return ChatExportLink(); }};

}  // namespace ostrel
