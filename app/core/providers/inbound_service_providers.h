#pragma once

// The notification services the inbound handlers start, and whether the app is in front. The
// application entry installs the real services; without one the step is skipped.
#include "app/framework/state/provider.h"

#include <functional>
#include <memory>

namespace ostrel {

class DesktopMessageNotificationService;
class NotificationSoundService;
class NotifyDedup;

extern const Provider<std::shared_ptr<NotificationSoundService>> notificationSoundServiceProvider;
extern const Provider<std::shared_ptr<DesktopMessageNotificationService>> desktopMessageNotificationServiceProvider;
extern const Provider<std::shared_ptr<NotifyDedup>> notifyDedupProvider;
/// Whether the application is in the foreground (resumed).
extern const Provider<std::function<bool()>> appInForegroundProvider;

}  // namespace ostrel
