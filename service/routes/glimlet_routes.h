#pragma once

namespace ostrel::service {

class Service;

/// GET "/glimlet/{name}": a file of ServiceSettings::glimletDownloadDir, as bytes (the platform
/// program's builds and the ".sha256" file published next to each). Only plain file names of
/// regular files are served; anything else, or no folder set, is HTTP 404.
void registerGlimletRoutes(Service& service);

}  // namespace ostrel::service
