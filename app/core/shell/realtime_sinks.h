#pragma once

#include <QString>
#include <functional>

namespace ostrel {

class MessageNotifier;
class ChatMessageRepository;
class PermissionRequestNotifier;
class AgentAskInboxNotifier;

// The values the application entry installs for the realtime layer's eight sink providers.

/// The timeline state holder of a chat, created on demand.
using ChatMessageSinkResolver = std::function<MessageNotifier*(const QString& chatId)>;
/// The signed-in user's message repository; null while the database is unavailable.
using WsMessagePersistence = std::function<ChatMessageRepository*()>;
using PermissionRequestSink = std::function<PermissionRequestNotifier*()>;
using AgentAskSink = std::function<AgentAskInboxNotifier*()>;
/// Makes a conversation's details and group announcements load again.
using ConversationInvalidator = std::function<void(const QString& chatId)>;
/// Starts a reload without waiting for it.
using FriendsReloader = std::function<void()>;
using FriendRequestsReloader = std::function<void()>;
using MomentsFeedReloader = std::function<void()>;

}  // namespace ostrel
