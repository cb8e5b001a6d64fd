#pragma once

#include "app/core/services/platform/platform_services.h"

#include <QString>
#include <optional>

namespace ostrel {

class MethodChannelBus;

/// App's end of the "window" and "appnap" channels. A missing host side is logged as one debug line
/// and otherwise ignored, so tests and hosts without these channels run on; other failures reach the
/// caller.
class ChannelWindowService : public WindowService {
public:
    explicit ChannelWindowService(MethodChannelBus* bus) : m_bus(bus) {}

    QCoro::Task<void> setNetworkActivity(bool active) override;
    QCoro::Task<void> zoom();
    QCoro::Task<void> closeKeyWindow();
    QCoro::Task<void> setLoginMode();
    QCoro::Task<void> setMainMode();
    QCoro::Task<void> showMainWindow();
    /// "undo", "redo", "cut", "copy", "paste" or "selectAll", for the focused editor.
    QCoro::Task<void> sendEditAction(QString action);
    /// Sends only when the brightness differs from the last one sent; a failed call is not repeated
    /// for the same brightness.
    QCoro::Task<void> setDarkTitleBar(bool dark);

private:
    MethodChannelBus* m_bus;
    std::optional<bool> m_lastDarkTitleBar;
};

}  // namespace ostrel
