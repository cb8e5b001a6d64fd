#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

/// The labels and screenshot hot key of the tray menu.
struct TrayConfiguration {
    QString show;
    QString hide;
    QString quit;
    QString screenshot;
    /// The hot key spelled for display; the host builds its own from the key and modifiers.
    QString screenshotShortcut;
    qint64 screenshotHotkeyKey = 0;
    qint64 screenshotHotkeyModifiers = 0;
};

/// App's end of the "tray" channel. A channel error or a missing host side is swallowed silently.
class TrayService {
public:
    explicit TrayService(MethodChannelBus* bus) : m_bus(bus) {}

    /// The host shows nothing below 1, the number up to 99 and "99+" above.
    QCoro::Task<void> setUnreadCount(qint64 count) const;
    QCoro::Task<void> configure(TrayConfiguration configuration) const;

private:
    MethodChannelBus* m_bus;
};

}  // namespace ostrel
