#pragma once

// The open permission requests as a list, for the readers that only need their ids, chats and
// expiries (the pending-asks list). Empty until the agents' request holder sets it.
#include "app/features/agent/logic/permission_requests.h"
#include "app/framework/state/state_provider.h"

#include <QList>

namespace ostrel {

extern const StateProvider<QList<PermissionRequest>> permissionRequestProvider;

}  // namespace ostrel
