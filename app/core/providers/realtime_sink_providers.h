#pragma once

// The realtime layer's sink providers: the application entry overrides them with the real state
// holders, so the inbound handlers reach other features without depending on them.
// friendRequestsReloaderProvider lives with the connection's own providers.
#include "app/core/providers/ws_dependency_providers.h"
#include "app/core/providers/realtime_sinks.h"
#include "app/framework/errors/app_exception.h"
#include "app/framework/state/provider.h"

namespace ostrel {

/// Throws StateError "chat message sink resolver not wired" when called before the entry installs one.
extern const Provider<ChatMessageSinkResolver> chatMessageSinkResolverProvider;
extern const Provider<WsMessagePersistence> wsMessagePersistenceProvider;
extern const Provider<PermissionRequestSink> permissionRequestSinkProvider;
extern const Provider<AgentAskSink> agentAskSinkProvider;
extern const Provider<ConversationInvalidator> conversationInvalidatorProvider;
extern const Provider<FriendsReloader> friendsReloaderProvider;
extern const Provider<MomentsFeedReloader> momentsFeedReloaderProvider;
/// Does nothing until the entry installs the chat's resumer.
extern const Provider<PendingSendResumption> pendingSendResumptionProvider;

/// The state error of a sink that the application entry has not installed.
class SinkNotWiredError : public AppException {
public:
    using AppException::AppException;
};

}  // namespace ostrel
