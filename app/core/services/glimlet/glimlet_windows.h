#pragma once

// The desktop's Glimlet windows, one per host, owned by the native host. Until the native side
// exists nothing installs it: no window is open and nothing closes.
#include "app/framework/state/provider.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

namespace ostrel {

/// Emits changed() whenever a window opens, closes or gains focus.
class GlimletWindows : public QObject {
    Q_OBJECT
public:
    ~GlimletWindows() override = default;
    /// Host keys of the open windows.
    virtual QSet<QString> openHosts() const = 0;
    /// Host key of the window with focus; none when no Glimlet window has it.
    virtual std::optional<QString> focusedHost() const = 0;
    virtual void closeByHost(const QString& host) = 0;
    virtual void closeAll() = 0;

    /// The focused host alone, or nothing.
    QSet<QString> activeHosts() const {
        const std::optional<QString> focused = focusedHost();
        return focused ? QSet<QString>{*focused} : QSet<QString>{};
    }

Q_SIGNALS:
    void changed();
};

/// Null until the native Glimlet windows are built.
extern const Provider<std::shared_ptr<GlimletWindows>> glimletWindowsProvider;

}  // namespace ostrel
