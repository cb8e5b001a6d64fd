#pragma once

namespace ostrel::service {

class Service;

/// GET "/v1/app/versions/{label}" (open): {"version": record} for the label from the versions file
/// of the settings, 404 without one. HEAD and GET "/updates/{name}": a file of the updates folder,
/// with single byte ranges (206, Content-Range), a strong ETag and "Accept-Ranges: bytes", and the
/// test switches of the settings.
void registerUpdateRoutes(Service& service);

}  // namespace ostrel::service
