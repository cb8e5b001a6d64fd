/*
 * Builds one desktop notification service on the session bus and binds three service interfaces to
 * concrete implementations. The message and tap overrides both watch the same provider, so a tap
 * is looked up among the ids recorded when the notification was shown. The sound override makes a
 * separate object that takes the same preferences and foreground check.
 */
#include "app/core/services/notifications/notification_providers.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/inbound_service_providers.h"
#include "app/core/providers/preferences_store_provider.h"
#include "app/core/services/notifications/freedesktop_notifications.h"
#include "app/core/services/notifications/notification_sounds.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/state/providers.h"

namespace ostrel {

const Provider<std::shared_ptr<FreedesktopNotifications>> freedesktopNotificationsProvider{
    QStringLiteral("freedesktopNotificationsProvider"), [](Ref& ref) {
        auto service = std::make_shared<FreedesktopNotifications>(
            QDBusConnection::sessionBus(), *ref.watch(preferencesStoreProvider), *ref.watch(appInForegroundProvider));
        // Held weakly, so the listener does not keep the service alive; once the service is gone,
        // a change of user does nothing.
        std::weak_ptr<FreedesktopNotifications> weak = service;
        // The new id is ignored: signing in, signing out and switching accounts all withdraw what
        // is on screen.
        ref.listen(currentUserIdProvider, [weak](const auto&) {
            if (const auto alive = weak.lock()) alive->withdrawAll();
        });
        return service;
    }};

std::vector<Override> notificationServiceOverrides() {
    std::vector<Override> overrides;
    overrides.push_back(desktopMessageNotificationServiceProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<DesktopMessageNotificationService> {
            return *ref.watch(freedesktopNotificationsProvider);
        }));
    overrides.push_back(desktopNotificationTapsProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<DesktopNotificationTaps> { return *ref.watch(freedesktopNotificationsProvider); }));
    overrides.push_back(notificationSoundServiceProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<NotificationSoundService> {
            // With NoHaptics the vibrate preference is still read, but has no effect.
            return std::make_shared<ToneNotificationSoundService>(makeSoundEffectTonePlayer(),
                                                                  std::make_unique<NoHaptics>(),
                                                                  *ref.watch(preferencesStoreProvider),
                                                                  *ref.watch(appInForegroundProvider));
        }));
    return overrides;
}

}  // namespace ostrel
