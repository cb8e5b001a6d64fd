#pragma once

#include <QString>
#include <functional>

namespace ostrel {

class Ref;
class WsNotifier;
class ChatTimelineSink;
class ChatMessageRepository;
class PermissionRequestNotifier;
class AgentAskInboxSink;

// The values the application entry installs for the realtime layer's sink providers.

/// The timeline state holder of a chat (MessageNotifier) while it is open; null otherwise.
using ChatMessageSinkResolver = std::function<ChatTimelineSink*(const QString& chatId)>;
/// The signed-in user's message repository; null while the database is unavailable.
using WsMessagePersistence = std::function<ChatMessageRepository*()>;
using PermissionRequestSink = std::function<PermissionRequestNotifier*()>;
/// The open agent asks (AgentAskInboxNotifier); null while none exists.
using AgentAskSink = std::function<AgentAskInboxSink*()>;
/// Makes a conversation's details and group announcements load again.
using ConversationInvalidator = std::function<void(const QString& chatId)>;
/// Starts a reload without waiting for it.
using FriendsReloader = std::function<void()>;
using FriendRequestsReloader = std::function<void()>;
using MomentsFeedReloader = std::function<void()>;
/// Called once per connection the inbound handlers are installed on: watches `ws` and, the first
/// time it connects, sends again or fails what an earlier run left pending (the chat's
/// PendingSendResumer, installed by pendingSendResumptionOverride()).
using PendingSendResumption = std::function<void(Ref ref, WsNotifier& ws)>;

}  // namespace ostrel
