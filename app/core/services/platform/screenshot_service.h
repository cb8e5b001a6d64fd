#pragma once

// App's end of the "screenshot" channel: configures the host's capture overlay (its labels, the
// screenshot actions shown as chips and the global hot key), starts a capture, asks whether this
// desktop session lets an application hold a global shortcut, and passes the overlay's results to
// one listener. It also spells a hot key for display.
#include "app/framework/state/provider.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <qcoro/qcorotask.h>

namespace ostrel {

class MethodChannelBus;

class ScreenshotService {
public:
    /// What the overlay reports when it closes with a result: the action, the PNG's path and the
    /// chosen screenshot action's id, each "" when absent.
    using ActionListener = std::function<void(const QString& action, const QString& path, const QString& directiveId)>;

    explicit ScreenshotService(MethodChannelBus* bus) : m_bus(bus) {}

    /// Sends "configure" with the labels, then "directives", "hotkeyKey" and "hotkeyModifiers";
    /// true only when the host answered true.
    QCoro::Task<bool> configure(QVariantMap labels, QVariantList directives, qint64 hotkeyKey, qint64 hotkeyModifiers) const;
    /// Starts a capture whose result may go to the open chat. Every error is swallowed.
    QCoro::Task<void> capture() const;
    /// Whether this desktop session can hold a global shortcut at all: false only when the host
    /// says so; a host that cannot tell is taken to offer them.
    QCoro::Task<bool> hotkeyAvailable() const;
    /// Makes `listener` the one receiver of the overlay's results, replacing any earlier one; an
    /// empty listener still answers the host and does nothing.
    void setActionListener(ActionListener listener) const;

    /// The hot key as the desktop spells shortcuts ("Alt+Shift+S"); "" for key 0. The modifier
    /// bits are 1 Option (Alt), 2 Control, 4 Shift, 8 Command (Meta).
    static QString describeHotkey(qint64 modifiers, qint64 key);

private:
    MethodChannelBus* m_bus;
};

/// The stored screenshot hot key as display text, "" when none or on failure; null until the
/// screenshot feature is installed. The chat input bar's action menu shows it.
using SnapHotkeyLabelSource = std::function<QCoro::Task<QString>()>;
extern const Provider<SnapHotkeyLabelSource> snapHotkeyLabelSourceProvider;

}  // namespace ostrel
