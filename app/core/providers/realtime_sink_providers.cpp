/*
 * Gives the realtime layer's sinks their values until the application entry overrides them. Most
 * of the fallbacks are harmless: a lookup that returns null, or an action that does nothing. The
 * chat message sink resolver throws instead, and the end-to-end encryption stamper is built for
 * real from the provider's Ref.
 */
#include "app/core/providers/realtime_sink_providers.h"

#include "app/core/crypto/e2ee_inbound_stamper.h"
#include "app/core/providers/chat_list_inbound_sink.h"
#include "app/core/providers/encryption_providers.h"

namespace ostrel {

const Provider<ChatMessageSinkResolver> chatMessageSinkResolverProvider{
    QStringLiteral("chatMessageSinkResolverProvider"), [](Ref&) {
        // Reading the provider succeeds; calling the resolver throws. Null could not signal the
        // missing installation, because it already means that the chat is not open.
        return ChatMessageSinkResolver([](const QString&) -> ChatTimelineSink* {
            throw SinkNotWiredError(QStringLiteral("chat message sink resolver not wired"));
        });
    }};

// Null is the same answer as for an unavailable database, so callers handle both cases alike.
const Provider<WsMessagePersistence> wsMessagePersistenceProvider{
    QStringLiteral("wsMessagePersistenceProvider"),
    [](Ref&) { return WsMessagePersistence([]() -> ChatMessageRepository* { return nullptr; }); }};

const Provider<PermissionRequestSink> permissionRequestSinkProvider{
    QStringLiteral("permissionRequestSinkProvider"),
    [](Ref&) { return PermissionRequestSink([]() -> PermissionRequestNotifier* { return nullptr; }); }};

const Provider<AgentAskSink> agentAskSinkProvider{
    QStringLiteral("agentAskSinkProvider"),
    [](Ref&) { return AgentAskSink([]() -> AgentAskInboxSink* { return nullptr; }); }};

// Returns a callable that does nothing rather than an empty std::function, which would throw
// std::bad_function_call when called.
const Provider<ConversationInvalidator> conversationInvalidatorProvider{
    QStringLiteral("conversationInvalidatorProvider"), [](Ref&) { return ConversationInvalidator([](const QString&) {}); }};

const Provider<FriendsReloader> friendsReloaderProvider{QStringLiteral("friendsReloaderProvider"),
                                                        [](Ref&) { return FriendsReloader([] {}); }};

const Provider<MomentsFeedReloader> momentsFeedReloaderProvider{QStringLiteral("momentsFeedReloaderProvider"),
                                                                [](Ref&) { return MomentsFeedReloader([] {}); }};

const Provider<PendingSendResumption> pendingSendResumptionProvider{
    QStringLiteral("pendingSendResumptionProvider"), [](Ref&) { return PendingSendResumption([](Ref, WsNotifier&) {}); }};

// A null object rather than a null pointer, so the default provides a sink that can be called.
const Provider<std::shared_ptr<ChatListInboundSink>> chatListInboundSinkProvider{
    QStringLiteral("chatListInboundSinkProvider"),
    [](Ref&) -> std::shared_ptr<ChatListInboundSink> { return std::make_shared<NullChatListInboundSink>(); }};

const Provider<std::shared_ptr<E2eeInboundStamper>> e2eeInboundStamperProvider{
    QStringLiteral("e2eeInboundStamperProvider"),
    [](Ref& ref) -> std::shared_ptr<E2eeInboundStamper> { return makeE2eeInboundStamper(ref); }};

}  // namespace ostrel
