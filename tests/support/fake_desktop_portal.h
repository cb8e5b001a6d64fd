#pragma once

// A private D-Bus daemon with a fake XDG desktop portal on it, so appearance code talks real
// D-Bus without touching the session the tests run in.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

namespace ostrel::test {

/// The portal's settings interface: Read answers from a table, and set() emits SettingChanged. It
/// lives on a thread of its own, so the application's blocking calls get their answer.
class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    FakePortalSettings() { qRegisterMetaType<QDBusVariant>(); }

public Q_SLOTS:
    void set(const QString& group, const QString& key, const QVariant& value);

    QDBusVariant Read(const QString& group, const QString& key);

Q_SIGNALS:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    QHash<QString, QVariant> m_values;
};

class PrivateBus {
public:
    /// Starts the daemon; `connected()` says whether it came up.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool connected() const;
    /// The bus's address, for a child process's DBUS_SESSION_BUS_ADDRESS.
    const QString& address() const { return m_address; }
    /// A new client connection to the bus, as an application would have.
    QDBusConnection connect(const QString& name);
    /// Registers the fake portal under its well-known name; false when the bus refused.
    bool startPortal();
    /// Sets a value on the portal's thread and emits its change.
    void setSetting(const QString& group, const QString& key, const QVariant& value);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
    QThread m_portalThread;
    FakePortalSettings* m_portal = nullptr;
};

}  // namespace ostrel::test
