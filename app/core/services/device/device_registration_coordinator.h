#pragma once

#include "app/framework/async/shared_completion.h"
#include "app/core/services/device/device_services.h"

#include <chrono>
#include <memory>
#include <optional>

namespace ostrel {

class Scheduler;

/// The registration outcome that waiters share: registered for good once reported, while a
/// failure releases the current waiters with its error and leaves the next ones waiting again.
class RegistrationCoordinator final : public DeviceRegistrationCoordinator {
public:
    static constexpr std::chrono::milliseconds waitLimit{10000};

    explicit RegistrationCoordinator(std::shared_ptr<Scheduler> scheduler);

    void reportRegistered() override;
    void reportFailure(std::exception_ptr error) override;
    QCoro::Task<void> ensureRegistered() override;

    bool isRegistered() const { return m_registered; }

private:
    std::shared_ptr<Scheduler> m_scheduler;
    std::optional<SharedCompletion<void>> m_pending;
    bool m_registered = false;
};

}  // namespace ostrel
