#pragma once

// The desktop notification and tone services the application installs in place of the null
// providers.
#include "app/framework/state/provider.h"

#include <memory>
#include <vector>

namespace ostrel {

class FreedesktopNotifications;

/// One service over the session bus; tests override it with one on their own bus. Notifications of
/// a user are withdrawn when the signed-in user changes.
extern const Provider<std::shared_ptr<FreedesktopNotifications>> freedesktopNotificationsProvider;

/// Hands out `freedesktopNotificationsProvider`'s instance for both the message notifications and
/// their taps, and the in-app tone over Qt Multimedia.
std::vector<Override> notificationServiceOverrides();

}  // namespace ostrel
