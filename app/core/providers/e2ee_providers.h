#pragma once

// The encryption collaborators of the realtime connection: the user's switch, the pipeline that
// decrypts received frames, and the sessions with peers' devices.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class DecryptPipeline;
class E2EEPolicy;
class SessionManager;

extern const Provider<std::shared_ptr<E2EEPolicy>> e2eePolicyProvider;
extern const Provider<std::shared_ptr<DecryptPipeline>> decryptPipelineProvider;
/// The user's encryption sessions; null while there are none.
extern const Provider<std::shared_ptr<SessionManager>> sessionManagerProvider;

}  // namespace ostrel
