#pragma once

// The app's one loopback HTTP server, shared by the harness tool relay, the machine channel and
// the agents' tool servers. Each service routes its own path and adds its own tokens.
#include "app/framework/http/loopback_http_server.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

/// Listening on 127.0.0.1 (a free port) once built; bodies capped at 8 MiB before buffering.
extern const Provider<std::shared_ptr<LoopbackHttpServer>> loopbackHttpServerProvider;

}  // namespace ostrel
