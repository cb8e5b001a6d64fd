#pragma once

// The open permission requests as a list, in arrival order: the pending-asks list and the chat's
// permission cards read it. Filled by the request holder that the application entry binds to the
// realtime layer's permission sink; emptied when another user signs in.
#include "app/features/agent/logic/permission_requests.h"
#include "app/framework/state/state_provider.h"

#include <QList>

namespace ostrel {

class Override;

extern const StateProvider<QList<PermissionRequest>> permissionRequestProvider;

/// Binds the realtime layer's permission sink to a ProviderPermissionRequestNotifier over the
/// container; installed by the application entry with its other overrides.
Override permissionRequestSinkOverride();

}  // namespace ostrel
