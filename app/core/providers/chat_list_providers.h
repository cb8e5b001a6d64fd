#pragma once

// The chat list of the signed-in user and the values derived from it.
#include "app/core/models/chat.h"
#include "app/core/providers/chat_list_notifier.h"
#include "app/framework/state/notifier_provider.h"
#include "app/framework/state/provider.h"

#include <QList>
#include <memory>
#include <vector>

namespace ostrel {

class ChatLocalPrefs;

/// The per-user chat id sets on the preferences.
extern const Provider<std::shared_ptr<ChatLocalPrefs>> chatLocalPrefsProvider;
/// Rebuilt when the signed-in user, the database or the REST client changes; a notifier built for
/// a user loads the first page at once and re-localises its previews when the language changes.
extern const NotifierProvider<ChatListNotifier> chatListProvider;
/// Chats with unread messages that count toward the badge (not hidden, not muted, peer not blocked).
extern const Provider<int> unreadChatCountProvider;
/// The hidden, not purged rows, offered as "deleted chats".
extern const Provider<QList<Chat>> deletedChatsProvider;
extern const Provider<int> deletedChatCountProvider;

/// For the application entry: installs the current chat list as the realtime layer's chat-list
/// sinks (chatListRealtimeSinkProvider and chatListInboundSinkProvider). The sinks look the chat
/// list up at every call, so they follow it across users and never keep a disposed one.
std::vector<Override> chatListSinkOverrides();

/// The chat list's read marks over the user's realtime connection (wsProvider), looked up at each
/// send.
std::shared_ptr<ChatListUplink> wsChatListUplink(Ref ref);

}  // namespace ostrel
