/*
 * Lets waiters share one completion that the next reported outcome settles, each wait having its
 * own time limit.
 */
#include "app/core/services/device/device_registration_coordinator.h"

namespace ostrel {

RegistrationCoordinator::RegistrationCoordinator(std::shared_ptr<Scheduler> scheduler)
    : m_scheduler(std::move(scheduler)) {}

void RegistrationCoordinator::reportRegistered() {
    if (m_registered) return;
    m_registered = true;
    // The flag is set and the slot emptied before resolving, so a waiter that calls back in finds
    // the final state.
    if (auto pending = std::exchange(m_pending, std::nullopt)) pending->resolve();
}

void RegistrationCoordinator::reportFailure(std::exception_ptr error) {
    // With nobody waiting the error is dropped, and an earlier success stands.
    if (auto pending = std::exchange(m_pending, std::nullopt)) pending->reject(std::move(error));
}

QCoro::Task<void> RegistrationCoordinator::ensureRegistered() {
    if (m_registered) co_return;
    if (!m_pending) m_pending.emplace();
    // The completion and the scheduler outlive this object for as long as a waiter needs them.
    const SharedCompletion<void> pending = *m_pending;
    const std::shared_ptr<Scheduler> scheduler = m_scheduler;
    auto waiting = pending.waitFor(*scheduler, waitLimit);
    co_await waiting;
}

}  // namespace ostrel
