#pragma once

#include <QString>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

/// The labels and screenshot hot key of the tray menu.
struct TrayLabels {
    QString show;
    QString hide;
    QString quit;
    QString screenshot;
    /// The hot key spelled for display; the host builds its own from the key and modifiers.
    QString screenshotShortcut;
    qint64 screenshotHotkeyKey = 0;
    qint64 screenshotHotkeyModifiers = 0;
};

/// The status item ("tray" channel): its unread count and its menu labels.
class TrayService {
public:
    virtual ~TrayService() = default;
    /// The host shows nothing below 1, the number up to 99 and "99+" above.
    virtual QCoro::Task<void> setUnreadCount(qint64 count) = 0;
    virtual QCoro::Task<void> configure(TrayLabels labels) = 0;
};

/// App's end of the "tray" channel. A channel error or a missing host side is swallowed silently.
class ChannelTrayService final : public TrayService {
public:
    explicit ChannelTrayService(MethodChannelBus* bus) : m_bus(bus) {}

    QCoro::Task<void> setUnreadCount(qint64 count) override;
    QCoro::Task<void> configure(TrayLabels labels) override;

private:
    MethodChannelBus* m_bus;
};

}  // namespace ostrel
