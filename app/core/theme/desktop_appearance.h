#pragma once

// The desktop's own appearance choices, read from the XDG desktop portal's settings over D-Bus:
// its colour scheme (org.freedesktop.appearance color-scheme), which "system" theme mode follows,
// and whether it asks for animations to be left out. Qt 6.4 has no colour-scheme query of its own,
// and the application palette cannot serve: the app installs its theme colours into it.
#include "app/framework/state/provider.h"

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <chrono>
#include <memory>

namespace ostrel {

class DesktopAppearance : public QObject {
    Q_OBJECT
public:
    /// Reads the colour scheme from the portal on `bus`, waiting at most `timeout` for its answer (a
    /// start-up that paints in the wrong brightness first flashes), asks for the animation setting
    /// without waiting, then follows the portal's change signal. Without a bus or a portal the
    /// desktop counts as light with animations on.
    explicit DesktopAppearance(const QDBusConnection& bus,
                               std::chrono::milliseconds timeout = std::chrono::milliseconds(300),
                               QObject* parent = nullptr);

    bool prefersDark() const { return m_prefersDark; }
    bool reducedMotion() const { return m_reducedMotion; }

    static constexpr const char* portalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";

Q_SIGNALS:
    /// A setting changed; read the accessors again.
    void changed();

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    bool apply(const QString& group, const QString& key, const QVariant& value);

    bool m_prefersDark = false;
    bool m_reducedMotion = false;
};

/// The process's desktop appearance, on the session bus. Tests override it with one reading a
/// portal of their own.
extern const Provider<std::shared_ptr<DesktopAppearance>> desktopAppearanceProvider;

}  // namespace ostrel
