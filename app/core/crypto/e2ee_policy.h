#pragma once

#include "app/framework/errors/app_exception.h"

#include <qcoro/qcorotask.h>

namespace ostrel {

/// isEnabledSync() was called before the policy's cache was filled by prewarm() or a read.
class E2EEPolicyCacheEmpty : public AppException {
public:
    using AppException::AppException;
};

/// Whether end-to-end encryption is switched on for the signed-in user. The realtime handshake
/// reads it synchronously, so its owner prewarms it before every connect.
class E2EEPolicy {
public:
    virtual ~E2EEPolicy() = default;

    /// Brings the local switch in line with the service's before the connection announces it.
    virtual QCoro::Task<void> reconcileFromServer() = 0;
    /// Fills the cache that isEnabledSync() reads.
    virtual QCoro::Task<void> prewarm() = 0;
    virtual QCoro::Task<bool> isEnabled() = 0;
    /// The cached switch; throws E2EEPolicyCacheEmpty while nothing was cached.
    virtual bool isEnabledSync() const = 0;
};

}  // namespace ostrel
