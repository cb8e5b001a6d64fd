#pragma once

namespace ostrel::service {

class Service;

/// The signed-in user's devices, under "/v1/devices" (token needed):
/// - POST {"device_id", "platform", "app_version"?, "push_token"?}: registers (or updates) the
///   device, answering {"device_id"};
/// - GET me: {"devices": [{"device_id", "platform", "app_version", "registered_at",
///   "last_seen_at", "is_current", "e2ee": {"registered"}}]}, newest first, "is_current" for the
///   requesting device;
/// - DELETE {id}: removes the device and ends its sessions; code 404 when it is not registered.
void registerDeviceRoutes(Service& service);

}  // namespace ostrel::service
