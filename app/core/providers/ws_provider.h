#pragma once

#include "app/core/network/ws/ws_notifier.h"
#include "app/framework/state/notifier_provider.h"

namespace ostrel {

/// The signed-in user's realtime connection. Rebuilt whenever the signed-in user changes, so no
/// frame of one account is ever sent or replayed on another's connection: the old notifier flushes
/// its acknowledgements, closes and is disposed with its inflight sends. A notifier built for a
/// user connects at once; one built while nobody is signed in stays disconnected.
extern const NotifierProvider<WsNotifier> wsProvider;

}  // namespace ostrel
