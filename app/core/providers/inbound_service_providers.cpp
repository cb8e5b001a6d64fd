/*
 * Gives the inbound handlers their defaults: three notification services that are null pointers
 * here, and a foreground check that asks Qt for the application state.
 */
#include "app/core/providers/inbound_service_providers.h"

#include "app/core/services/notifications/notification_services.h"

#include <QGuiApplication>

namespace ostrel {

const Provider<std::shared_ptr<NotificationSoundService>> notificationSoundServiceProvider{
    QStringLiteral("notificationSoundServiceProvider"), [](Ref&) { return std::shared_ptr<NotificationSoundService>(); }};

const Provider<std::shared_ptr<DesktopMessageNotificationService>> desktopMessageNotificationServiceProvider{
    QStringLiteral("desktopMessageNotificationServiceProvider"),
    [](Ref&) { return std::shared_ptr<DesktopMessageNotificationService>(); }};

const Provider<std::shared_ptr<NotifyDedup>> notifyDedupProvider{QStringLiteral("notifyDedupProvider"),
                                                                 [](Ref&) { return std::shared_ptr<NotifyDedup>(); }};

const Provider<std::function<bool()>> appInForegroundProvider{
    QStringLiteral("appInForegroundProvider"), [](Ref&) {
        // Yields a function instead of a bool, so the state is read at each call and cannot go
        // stale between rebuilds. A window that is visible but not active counts as not in front.
        return std::function<bool()>([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    }};

}  // namespace ostrel
