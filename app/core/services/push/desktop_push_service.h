#pragma once

#include "app/core/services/push/push_services.h"

#include <memory>

namespace ostrel {

/// The push client of this desktop platform: there is no push channel to register with, so it
/// yields no token and never delivers a message or a tap. Incoming messages reach the user through
/// the realtime connection and its desktop notifications instead.
class DesktopPushService final : public PushService {
public:
    using PushService::PushService;

    QCoro::Task<void> init() override;
    QCoro::Task<std::optional<QString>> registerForPush() override;
    void dispose() override { m_disposed = true; }

    bool isDisposed() const { return m_disposed; }

private:
    bool m_disposed = false;
};

/// The push client of this platform.
std::shared_ptr<PushService> createPushService();

}  // namespace ostrel
