/*
 * Builds the shared `DshInstances` from the loopback server and the scheduler, and hands the same
 * object to the exit sequence, so that its shutdown reaches the attachment the turns used.
 */
#include "app/core/services/local_agent/dsh_instances_provider.h"

#include "app/core/services/local_agent/dsh_instances.h"
#include "app/core/services/shell/shell_services.h"
#include "app/framework/http/loopback_http_provider.h"
#include "app/framework/time/time_providers.h"

namespace ostrel {

const Provider<std::shared_ptr<DshInstances>> dshInstancesProvider{
    QStringLiteral("dshInstancesProvider"), [](Ref& ref) {
        const std::shared_ptr<LoopbackHttpServer> server = *ref.watch(loopbackHttpServerProvider);
        const std::shared_ptr<Scheduler> scheduler = *ref.watch(schedulerProvider);
        // The instances keep only a raw pointer to the server; the deleter below holds the shared
        // pointer that keeps it valid through their destruction.
        auto* instances = new DshInstances({server.get(), scheduler});
        // The relays of the attachment live on the server, so the server outlives them.
        return std::shared_ptr<DshInstances>(instances, [server](DshInstances* owned) { delete owned; });
    }};

Override harnessAttachmentsOverride() {
    return harnessAttachmentsProvider.overrideWith(
        [](Ref& ref) -> std::shared_ptr<HarnessAttachments> { return *ref.watch(dshInstancesProvider); });
}

}  // namespace ostrel
