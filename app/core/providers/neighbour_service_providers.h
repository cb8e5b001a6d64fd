#pragma once

// Services of other subsystems that sign-in and the REST client call: the web views' sign-in
// cookie, the warm Glimlet hosts and the push de-duplication. Each is null until its owner
// installs it (an override in the application entry); callers skip a null service.
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

class GlimletRuntimeRegistry;
class PushDispatcher;
class WebviewAuthCookie;

extern const Provider<std::shared_ptr<WebviewAuthCookie>> webviewAuthCookieProvider;
extern const Provider<std::shared_ptr<GlimletRuntimeRegistry>> glimletRuntimeRegistryProvider;
extern const Provider<std::shared_ptr<PushDispatcher>> pushDispatcherProvider;

}  // namespace ostrel
