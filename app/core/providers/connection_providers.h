#pragma once

// Facts derived from the signed-in user's realtime connection.
#include "app/core/network/ws/ws_conn_state.h"
#include "app/framework/state/provider.h"

namespace ostrel {

class WsNotifier;

/// The connection's state, following every change of wsProvider.
extern const Provider<WsConnState> wsConnStateProvider;
/// The connection as the uplink of the chat list and presence.
extern const Provider<WsNotifier*> wsSendApiProvider;

}  // namespace ostrel
