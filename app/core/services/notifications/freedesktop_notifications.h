#pragma once

#include "app/core/services/notifications/notification_services.h"
#include "app/core/services/shell/shell_services.h"

#include <QDBusConnection>
#include <QHash>
#include <functional>
#include <memory>

namespace ostrel {

class Preferences;

/// Desktop notifications over the freedesktop notification server. The server picks the ids, so
/// the service remembers each chat's current id and hands it back as `replaces_id`: a chat has at
/// most one notification on screen. A tap is the "default" action on an id this process raised;
/// the server broadcasts its signals, so ids of other programs arrive here too and are ignored.
class FreedesktopNotifications final : public DesktopNotificationTaps, public DesktopMessageNotificationService {
    Q_OBJECT
public:
    FreedesktopNotifications(QDBusConnection bus, std::shared_ptr<Preferences> preferences,
                             std::function<bool()> inFront);

    QCoro::Task<void> init() override;
    QCoro::Task<void> showIncoming(const QString& previewText, const QString& chatId, const QString& title) override;
    QCoro::Task<void> cancelFor(QString chatId) override;
    /// Closes every notification this process raised, as at sign-out: none of them may open a
    /// chat of the account that was signed in.
    void withdrawAll();

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QCoro::Task<void> showIncomingOrThrow(QString body, QString chatId, QString title);
    void forget(uint id);
    void closeNotification(uint id);

    QDBusConnection m_bus;
    std::shared_ptr<Preferences> m_preferences;
    std::function<bool()> m_inFront;
    bool m_initialised = false;
    bool m_subscribed = false;
    bool m_bodyMarkup = false;
    QHash<QString, uint> m_idByChat;
    QHash<uint, QString> m_chatById;
};

}  // namespace ostrel
