#pragma once

// What WsNotifier reads from its container besides the encryption providers: the signed-in
// session, the socket factory, the v1 high-water store, the inbound handlers and the sinks it
// starts. Tests override these; the application entry wires the real ones.
#include "app/core/network/ws/ws_v2_client.h"
#include "app/core/providers/realtime_sinks.h"
#include "app/framework/state/provider.h"

#include <functional>
#include <memory>

namespace ostrel {

class ChatListRealtimeSink;
class InboundFrameStore;
class RealtimeHandlerInstaller;
class V1AckHighWaterStore;
class WindowService;
class WsAccountHooks;

/// The signed-in session as the connection needs it: the REST client, the session tokens, the
/// device id and the session owner.
extern const Provider<std::shared_ptr<WsAccountHooks>> wsAccountHooksProvider;
/// Opens a socket to the service's realtime endpoint (serviceEndpointsProvider's).
extern const Provider<WsV2Client::ChannelFactory> wsChannelFactoryProvider;
/// Uniform in [0, 1): the reconnect jitter.
extern const Provider<std::function<double()>> wsJitterSourceProvider;
extern const Provider<std::shared_ptr<V1AckHighWaterStore>> v1AckHighWaterStoreProvider;
/// Registers the handlers of the inbound events; by default the transport's own message
/// handlers over inboundFrameStoreProvider.
extern const Provider<std::shared_ptr<RealtimeHandlerInstaller>> realtimeHandlerInstallerProvider;
/// Where inbound chat messages are kept; null while there is no store.
extern const Provider<std::shared_ptr<InboundFrameStore>> inboundFrameStoreProvider;
extern const Provider<std::shared_ptr<ChatListRealtimeSink>> chatListRealtimeSinkProvider;
extern const Provider<FriendRequestsReloader> friendRequestsReloaderProvider;
/// The host's window service; null where there is no host.
extern const Provider<std::shared_ptr<WindowService>> windowServiceProvider;

}  // namespace ostrel
