#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {

/// Admits an event id once per 10 minutes, remembering at most 256 ids.
class NotifyDedup {
public:
    virtual ~NotifyDedup() = default;
    /// False for a repeat within the window.
    virtual bool admit(const QString& eventId) = 0;
    virtual void clear() = 0;
};

/// Incoming message tones, in the order the settings list them. Stored keys: "knock",
/// "wood_chime", "glass", "echo", "warm_bell", "system"; an absent or unknown key means knock.
enum class NotificationTone { knock, woodChime, glass, echo, warmBell, system };

namespace notification_tone {
/// The tone stored under `key`; knock when absent or unknown.
NotificationTone fromKey(const std::optional<QString>& key);
QString keyOf(NotificationTone tone);
/// What the settings offer: every tone but the system's.
const QList<NotificationTone>& selectable();
/// "sounds/<key>.wav" under the assets, none for the system tone.
std::optional<QString> assetPath(NotificationTone tone);
}  // namespace notification_tone

class NotificationSoundService {
public:
    virtual ~NotificationSoundService() = default;
    /// Plays the chosen tone when the sound preferences allow it.
    virtual QCoro::Task<void> playIncomingMessageSound() = 0;
    /// Plays the tone whatever the app's state and the sound preferences.
    virtual void previewTone(NotificationTone tone) = 0;
};

class DesktopMessageNotificationService {
public:
    virtual ~DesktopMessageNotificationService() = default;
    /// Shows a desktop notification for the chat when the preference allows it.
    virtual QCoro::Task<void> showIncoming(const QString& previewText, const QString& chatId, const QString& title) = 0;
    /// Withdraws the chat's notification, whichever of its messages it shows (a chat has at most
    /// one). Never fails towards the caller.
    virtual QCoro::Task<void> cancelFor(QString chatId) = 0;
};


}  // namespace ostrel
