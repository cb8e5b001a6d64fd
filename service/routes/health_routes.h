#pragma once

namespace ostrel::service {

class Router;

/// GET "/healthz" (outside "/v1", no token): {"code":0,"msg":"ok","data":{"status":"ok"}} once the
/// service listens, for scripts that wait for it to come up.
void registerHealthRoutes(Router& router);

}  // namespace ostrel::service
