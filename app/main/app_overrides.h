#pragma once

// The provider overrides the application entry installs around the root widget.
#include "app/framework/state/provider_base.h"

#include <vector>

namespace ostrel {

class MethodChannelBus;

/// The realtime layer's sinks, each bound to the state it stands for: the conversation
/// invalidator, the message persistence (chat message repository), the permission-request sink,
/// the agent ask sink (the ask inbox), the timeline resolver (messageProvider), the pending-send
/// resumption (PendingSendResumer), and the friends, friend-request and moments reloaders.
std::vector<Override> realtimeSinkOverrides();

/// The widget kit's services on the window overlay: snacks, context menus, modal sheets and their
/// scope lookup, the page navigator and the forward flow's blocking loader.
std::vector<Override> widgetKitOverrides();

/// Everything else the application wires: the host's bus and window, the router, the chat list
/// and inbound handlers of the realtime layer, the user fetcher, the image picker's file dialog
/// and the foreground flag.
std::vector<Override> applicationOverrides(MethodChannelBus* bus);

}  // namespace ostrel
