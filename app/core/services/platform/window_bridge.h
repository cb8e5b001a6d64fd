#pragma once

#include "app/core/services/platform/platform_services.h"

#include <QString>
#include <optional>

namespace ostrel {

class MethodChannelBus;

/// App's end of the "window" and "appnap" channels. A missing host side is logged as one debug line
/// and otherwise ignored, so tests and hosts without these channels run on; other failures reach the
/// caller.
class ChannelWindowService final : public WindowService {
public:
    explicit ChannelWindowService(MethodChannelBus* bus) : m_bus(bus) {}

    QCoro::Task<void> setNetworkActivity(bool active) override;
    QCoro::Task<void> zoom() override;
    QCoro::Task<void> closeKeyWindow() override;
    QCoro::Task<void> setLoginMode() override;
    QCoro::Task<void> setMainMode() override;
    QCoro::Task<void> showMainWindow() override;
    QCoro::Task<void> sendEditAction(QString action) override;
    /// Sends only when the brightness differs from the last one sent; a failed call is not repeated
    /// for the same brightness.
    QCoro::Task<void> setDarkTitleBar(bool dark) override;

private:
    MethodChannelBus* m_bus;
    std::optional<bool> m_lastDarkTitleBar;
};

}  // namespace ostrel
