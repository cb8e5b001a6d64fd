/*
 * Completes the disabled policy's coroutines at once, touching no storage and reporting encryption
 * as off.
 */
#include "app/core/crypto/e2ee_policy.h"

namespace ostrel {

QCoro::Task<void> DisabledE2EEPolicy::reconcileFromServer() { co_return; }

QCoro::Task<void> DisabledE2EEPolicy::prewarm() { co_return; }

QCoro::Task<bool> DisabledE2EEPolicy::isEnabled() { co_return false; }

}  // namespace ostrel
