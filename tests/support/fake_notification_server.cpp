/*
 * Plays the notification daemon in memory. Notify hands out an id and puts it in the open set; a
 * close by the user or by the client takes it out again and signals the reason, 2 for the user and
 * 3 for CloseNotification.
 */
#include "tests/support/fake_notification_server.h"

namespace ostrel::test {

FakeNotificationServer::FakeNotificationServer(QStringList capabilities) : m_capabilities(std::move(capabilities)) {}

bool FakeNotificationServer::registerOn(QDBusConnection bus) {
    return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void FakeNotificationServer::closeByUser(uint id) {
    open.remove(id);
    Q_EMIT NotificationClosed(id, 2);
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                                    const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    // An id is reused only while its notification is open: once 1 is closed and m_nextId is 2, a
    // call with replacesId 1 gets 2.
    const uint id = replacesId != 0 && open.contains(replacesId) ? replacesId : m_nextId++;
    open.insert(id);
    notifyCalls.push_back({appName, replacesId, summary, body, actions, hints, id});
    return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
    closeCalls.push_back(id);
    // remove() is false for an id that is not open, so closing twice records two calls but emits
    // one signal.
    if (open.remove(id)) Q_EMIT NotificationClosed(id, 3);
}

}  // namespace ostrel::test
