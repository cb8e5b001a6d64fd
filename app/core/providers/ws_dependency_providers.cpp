/*
 * Builds the default collaborators of the realtime connection, each behind its own provider so
 * that one can be overridden without the others. Values taken with watch rebuild their dependant
 * when they change; the high-water store instead reads its preferences later, through a callback.
 * Where nothing real is available here, the provider yields a null pointer or an object that does
 * nothing.
 */
#include "app/core/providers/ws_dependency_providers.h"

#include "app/core/network/service_endpoints.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/providers/session_providers.h"
#include "app/core/providers/session_ws_account_hooks.h"
#include "app/core/network/ws/realtime_handler_installer.h"
#include "app/core/network/ws/v1_ack_high_water_store.h"
#include "app/core/network/ws/ws_account_hooks.h"
#include "app/core/network/ws/ws_channel_adapter.h"
#include "app/core/providers/chat_list_realtime_sink.h"
#include "app/core/services/platform/window_bridge.h"
#include "app/core/services/shell/shell_services.h"

#include <QRandomGenerator>

namespace ostrel {

namespace {
// A coroutine, so an exception from opening reaches whoever awaits the task. The URL is taken by
// value because the coroutine frame must own it.
QCoro::Task<std::unique_ptr<WsChannelAdapter>> openChannel(QString url) { co_return WsChannelAdapter::open(QUrl(url)); }
}  // namespace

const Provider<std::shared_ptr<WsAccountHooks>> wsAccountHooksProvider{
    QStringLiteral("wsAccountHooksProvider"), [](Ref& ref) -> std::shared_ptr<WsAccountHooks> {
        // The three watches rebuild the hooks when the client, the tokens or the device identity
        // change. The ref goes along for lookups the hooks make after this build.
        return std::make_shared<SessionWsAccountHooks>(*ref.watch(apiClientProvider), *ref.watch(sessionTokensProvider),
                                                       *ref.watch(deviceIdentityProvider), ref);
    }};

const Provider<WsV2Client::ChannelFactory> wsChannelFactoryProvider{
    QStringLiteral("wsChannelFactoryProvider"), [](Ref& ref) {
        // The address is fixed when the factory is built: each call opens the same URL, and a
        // change of endpoints produces a new factory instead of altering the old one.
        const QString url = ref.watch(serviceEndpointsProvider)->wsBaseUrl();
        return WsV2Client::ChannelFactory([url] { return openChannel(url); });
    }};

const Provider<std::function<double()>> wsJitterSourceProvider{
    QStringLiteral("wsJitterSourceProvider"),
    [](Ref&) { return std::function<double()>([] { return QRandomGenerator::global()->generateDouble(); }); }};

// The callback keeps its own copy of the ref, since the parameter is gone once the build returns.
// It uses read because it runs outside the build, where no dependency should be recorded.
const Provider<std::shared_ptr<V1AckHighWaterStore>> v1AckHighWaterStoreProvider{
    QStringLiteral("v1AckHighWaterStoreProvider"), [](Ref& ref) {
        // Opened when first needed: the v1 mode is the exception, and the store reads a file.
        return std::make_shared<V1AckHighWaterStore>([ref] { return *ref.read(preferencesStoreProvider); });
    }};

const Provider<std::shared_ptr<InboundFrameStore>> inboundFrameStoreProvider{
    QStringLiteral("inboundFrameStoreProvider"), [](Ref&) { return std::shared_ptr<InboundFrameStore>(); }};

const Provider<std::shared_ptr<RealtimeHandlerInstaller>> realtimeHandlerInstallerProvider{
    QStringLiteral("realtimeHandlerInstallerProvider"), [](Ref& ref) -> std::shared_ptr<RealtimeHandlerInstaller> {
        // The store may be null here; watching it means that a store supplied later leads to a new
        // installer.
        return std::make_shared<TransportHandlerInstaller>(*ref.watch(inboundFrameStoreProvider));
    }};

const Provider<std::shared_ptr<ChatListRealtimeSink>> chatListRealtimeSinkProvider{
    QStringLiteral("chatListRealtimeSinkProvider"),
    [](Ref&) -> std::shared_ptr<ChatListRealtimeSink> { return std::make_shared<NullChatListRealtimeSink>(); }};

// A callable with an empty body, so callers can invoke it without testing for an empty function.
const Provider<FriendRequestsReloader> friendRequestsReloaderProvider{
    QStringLiteral("friendRequestsReloaderProvider"), [](Ref&) { return FriendRequestsReloader([] {}); }};

const Provider<std::shared_ptr<WindowService>> windowServiceProvider{
    QStringLiteral("windowServiceProvider"), [](Ref& ref) -> std::shared_ptr<WindowService> {
        MethodChannelBus* bus = *ref.watch(methodChannelBusProvider);
        // A null service tells users such as AuthChangeNotifier to skip switching the window mode.
        if (!bus) return nullptr;
        return std::make_shared<ChannelWindowService>(bus);
    }};

}  // namespace ostrel
