#pragma once

// The settings switch that turns end-to-end encryption on or off for the signed-in user: the
// service's flag, this device's published keys, the local switch and the realtime connection,
// which must announce the new state in its handshake.
#include <exception>
#include <qcoro/qcorotask.h>

namespace ostrel {

class ProviderContainer;

enum class E2eeToggleStatus { enabled, enableTimeout, enableFailed, disabled, disableFailed };

struct E2eeToggleResult {
    E2eeToggleStatus status = E2eeToggleStatus::disabled;
    /// One-time prekeys published when enabling; 0 otherwise.
    int publishedCount = 0;
    /// The failure, for enableFailed and disableFailed.
    std::exception_ptr error;
};

/// On: the service's flag on, this device's keys published (at most PrekeyPublisher::publishTimeout
/// on the Scheduler's time: enableTimeout), the local switch on, a reconnect, and a one-time
/// prekey refill in the background whose failure is only logged. When publication fails or times
/// out, the service's flag is set back off (and the local one, should it have been on), so the
/// service does not say "on" while this device has no keys there.
/// Off: the service's flag off, the local switch off, a reconnect.
/// Never throws; `container` must outlive the call.
QCoro::Task<E2eeToggleResult> setE2eeEnabled(ProviderContainer& container, bool enabled);

}  // namespace ostrel
