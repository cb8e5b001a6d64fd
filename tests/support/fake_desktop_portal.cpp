/*
 * Runs a separate dbus-daemon in a temporary directory and answers portal settings calls on it
 * from a worker thread, so a test can block its own thread and still get replies. The constructor
 * leaves the address empty when the daemon can't be started, so connected() comes first, then
 * startPortal(), and only then setSetting(). Calls from the test cross to the portal's thread and
 * wait there until they are done.
 */
#include "tests/support/fake_desktop_portal.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QStandardPaths>

namespace ostrel::test {

void FakePortalSettings::set(const QString& group, const QString& key, const QVariant& value) {
    // The line feed keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share a
    // key. The value is stored before the signal, so a listener that reads back gets the new one.
    m_values.insert(group + QLatin1Char('\n') + key, value);
    Q_EMIT SettingChanged(group, key, QDBusVariant(value));
}

QDBusVariant FakePortalSettings::Read(const QString& group, const QString& key) {
    const auto it = m_values.constFind(group + QLatin1Char('\n') + key);
    if (it == m_values.cend()) {
        // As the real portal does for a setting it does not know.
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("Requested setting not found"));
        // The error has already been sent as the reply, so QtDBus drops this value.
        return {};
    }
    // Read wraps the value in a second variant, as the portal's version 1 does.
    return QDBusVariant(QVariant::fromValue(QDBusVariant(*it)));
}

PrivateBus::PrivateBus() {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) return;
    // No service directories: a name nobody owns stays unowned instead of starting the desktop's
    // own portal.
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly)) return;
    file.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                   .arg(m_dir.path())
                   .toUtf8());
    // Closing flushes the text to disk before the daemon reads it.
    file.close();
    // Without forking, the process held here is the daemon itself, so the destructor can stop it;
    // its address is printed to standard output.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) return;
    // Waits for a whole line; a silent period of ten seconds or the daemon's exit ends the loop
    // and leaves the address empty.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
    if (m_portal) {
        // The portal lives on the other thread and is deleted there; the wait below is needed
        // because a running QThread must not be destroyed.
        QMetaObject::invokeMethod(m_portal, &QObject::deleteLater);
        m_portalThread.quit();
        m_portalThread.wait();
    }
    for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Five seconds to end by itself, then it is killed; the last wait collects the killed
        // process.
        if (!m_daemon.waitForFinished(5000)) m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

bool PrivateBus::connected() const { return !m_address.isEmpty(); }

QDBusConnection PrivateBus::connect(const QString& name) {
    // Qt keeps connections by name for the whole process, so the destructor needs the names to
    // release them.
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

bool PrivateBus::startPortal() {
    QDBusConnection bus = connect(QStringLiteral("fake-portal"));
    if (!bus.isConnected()) return false;
    // Made without a parent, since an object with one can't be moved to another thread.
    m_portal = new FakePortalSettings;
    m_portal->moveToThread(&m_portalThread);
    m_portalThread.start();
    // Exported on its own thread, where its calls are answered.
    bool registered = false;
    // The lambda uses local variables by reference, which holds because this call blocks until it
    // has run. The object is registered before the service name, so whoever sees the name finds
    // the object.
    QMetaObject::invokeMethod(
        m_portal,
        [&] {
            registered = bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal,
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) &&
                         bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
        },
        Qt::BlockingQueuedConnection);
    return registered;
}

}  // namespace ostrel::test

namespace ostrel::test {

void PrivateBus::setSetting(const QString& group, const QString& key, const QVariant& value) {
    // Returns after the value is stored and the signal emitted. It needs the portal's thread
    // running and must not be called from that thread, where it would wait for itself.
    QMetaObject::invokeMethod(
        m_portal, [this, group, key, value] { m_portal->set(group, key, value); }, Qt::BlockingQueuedConnection);
}

}  // namespace ostrel::test
