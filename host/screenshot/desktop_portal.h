#pragma once

#include "host/screenshot/global_hot_key.h"
#include "host/screenshot/screenshot_session.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QVariantMap>
#include <chrono>
#include <optional>
#include <qcoro/qcorotask.h>

namespace ostrel {
class Scheduler;
}

namespace ostrel::host {

/// A portal request's answer: 0 granted, 1 cancelled by the user, 2 refused or failed.
struct PortalAnswer {
    uint code = 2;
    QVariantMap results;
};

/// The XDG desktop portal's Screenshot and GlobalShortcuts interfaces over D-Bus, for a Wayland
/// session, where neither grabbing keys nor reading the screen is open to an application.
class DesktopPortal : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kService{"org.freedesktop.portal.Desktop"};
    static constexpr QLatin1StringView kPath{"/org/freedesktop/portal/desktop"};

    DesktopPortal(QDBusConnection connection, Scheduler& scheduler, QObject* parent = nullptr);
    ~DesktopPortal() override;

    /// Whether the desktop offers global shortcuts; asked once, the answer is kept.
    bool hasGlobalShortcuts();

    /// Calls `method` of the portal interface `interface` with `arguments`, whose last element is
    /// the options map (it gets the request's handle token), and waits for the request's answer
    /// within `bound` (a request left unanswered counts as cancelled).
    QCoro::Task<PortalAnswer> request(QString interface, QString method, QVariantList arguments, std::chrono::milliseconds bound);

    /// Binds the capture shortcut with `trigger` as its preferred keys, in a session of its own
    /// (an earlier one is closed first).
    QCoro::Task<bool> bindCaptureShortcut(QString trigger);
    /// Closes the shortcut session: the shortcut no longer fires.
    void closeShortcutSession();

    QDBusConnection& connection() { return m_connection; }

Q_SIGNALS:
    /// The bound capture shortcut was pressed.
    void captureShortcutActivated();

private Q_SLOTS:
    void onActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp, const QVariantMap& options);

private:
    QDBusConnection m_connection;
    Scheduler& m_scheduler;
    std::optional<bool> m_hasGlobalShortcuts;
    QString m_session;
    int m_tokens = 0;
    int m_bindGeneration = 0;
};

/// The portal's preferred-trigger text of a hot key ("ALT+SHIFT+s", "LOGO+CTRL+F2"); empty when
/// the key is none of the encoding's.
QString portalTrigger(qint64 key, qint64 modifiers);

/// The hot key through the portal's global shortcuts. The desktop may ask the user to confirm or
/// change the keys; configure answers as soon as the request is under way.
class PortalGlobalHotKey final : public GlobalHotKey {
public:
    explicit PortalGlobalHotKey(DesktopPortal& portal);
    bool available() const override;
    bool registerKey(qint64 key, qint64 modifiers) override;
    void unregisterKey() override;

private:
    DesktopPortal& m_portal;
};

/// A non-interactive screenshot through the portal, read from the local file it names; no window
/// rectangles and no picture without the main window.
QCoro::Task<CaptureResult> portalCaptureSession(DesktopPortal& portal);

}  // namespace ostrel::host
