#pragma once

// A freedesktop notification server for tests, on its own connection to a private bus: it records
// the calls, honours replaces_id, advertises chosen capabilities and emits its signals on demand.
#include <QDBusConnection>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

namespace ostrel::test {

class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct NotifyCall {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        uint id = 0;
    };

    explicit FakeNotificationServer(QStringList capabilities = {QStringLiteral("actions"), QStringLiteral("body")});
    /// Takes the well-known name on `bus`; false when the bus refused.
    bool registerOn(QDBusConnection bus);

    QList<NotifyCall> notifyCalls;
    QList<uint> closeCalls;
    /// Notifications on screen.
    QSet<uint> open;

    void invokeAction(uint id, const QString& actionKey) { Q_EMIT ActionInvoked(id, actionKey); }
    void closeByUser(uint id);

public Q_SLOTS:
    QStringList GetCapabilities() const { return m_capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    void CloseNotification(uint id);

Q_SIGNALS:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QStringList m_capabilities;
    uint m_nextId = 1;
};

}  // namespace ostrel::test
