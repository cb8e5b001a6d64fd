/*
 * Defines the list of open permission requests, rebuilt empty when the user id changes, and the
 * override whose notifier writes to it.
 */
#include "app/features/agent/logic/permission_request_provider.h"

#include "app/core/providers/current_user_id_provider.h"
#include "app/core/providers/realtime_sink_providers.h"
#include "app/framework/state/providers.h"

namespace ostrel {

const StateProvider<QList<PermissionRequest>> permissionRequestProvider{
    QStringLiteral("permissionRequestProvider"), [](Ref& ref) {
        // One account's open questions must never show under another's.
        (void)ref.watch(currentUserIdProvider);
        return QList<PermissionRequest>();
    }};

Override permissionRequestSinkOverride() {
    return permissionRequestSinkProvider.overrideWith([](Ref& ref) {
        // The sink's lambda shares ownership of the notifier, so the raw pointer it returns stays
        // valid as long as the sink lives.
        auto notifier = std::make_shared<ProviderPermissionRequestNotifier>(ref.container());
        return PermissionRequestSink([notifier]() -> PermissionRequestNotifier* { return notifier.get(); });
    });
}

}  // namespace ostrel
