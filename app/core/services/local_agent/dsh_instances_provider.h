#pragma once

// The process's one harness attachment, shared by the harness host and the exit sequence.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class DshInstances;
class Override;

/// On the shared loopback server and the container's scheduler.
extern const Provider<std::shared_ptr<DshInstances>> dshInstancesProvider;

/// Installs the attachment as the exit sequence's harness step.
Override harnessAttachmentsOverride();

}  // namespace ostrel
