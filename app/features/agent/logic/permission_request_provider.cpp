#include "app/features/agent/logic/permission_request_provider.h"

namespace ostrel {

const StateProvider<QList<PermissionRequest>> permissionRequestProvider{
    QStringLiteral("permissionRequestProvider"), [](Ref&) { return QList<PermissionRequest>(); }};

}  // namespace ostrel
