#pragma once

// Sends that were stored as pending when the app last stopped: at the first connection of the
// signed-in session each one goes out again under its own trace and proposed message id (the
// service stores a repeated id once and acknowledges it again), or, when its acknowledgement time
// has run out or its upload never finished, it is kept as failed for its chat to offer resend and
// delete.
#include "app/framework/state/provider_base.h"
#include "app/framework/state/ref.h"

#include <qcoro/qcorotask.h>

namespace ostrel {

class WsNotifier;

class PendingSendResumer {
public:
    /// Resumes once, when `ws` first reaches connected.
    static void attach(Ref ref, WsNotifier& ws);
    /// Sends again or fails every pending send; yields how many went out again.
    static QCoro::Task<int> resume(Ref ref);
};

/// Puts PendingSendResumer::attach in pendingSendResumptionProvider, so the realtime layer's
/// inbound handlers resume pending sends on the connections they are installed on.
Override pendingSendResumptionOverride();

}  // namespace ostrel
