#pragma once

// The push client and its set-up. On this desktop platform the client registers nothing and
// yields no token, but the set-up still runs at start so that a platform with a push channel only
// has to supply another client.
#include "app/framework/state/future_provider.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

class PushService;

/// The push client (createPushService), disposed with the provider. Tests may install another
/// one, or none: the set-up then yields no token.
extern const Provider<std::shared_ptr<PushService>> pushServiceProvider;

/// The push set-up: initialises and registers the push client, then hands each push message to the
/// push dispatcher and follows each notification tap to its route; both subscriptions end when the
/// provider is disposed. Its value is the push token, none on this platform.
extern const FutureProvider<std::optional<QString>> pushBootstrapProvider;

/// Installs the push set-up as the root's app-wide push service (pushSetupServiceProvider of the
/// shell): starting it runs pushBootstrapProvider, device registration and the app report, and keeps
/// them running for the container's lifetime.
Override pushSetupServiceOverride();

}  // namespace ostrel
