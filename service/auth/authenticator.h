#pragma once

#include "service/http/service_request.h"

#include <optional>

namespace ostrel::service {

class JwtService;

/// The signed-in user of `request`: its "Authorization: Bearer <token>" header must carry an
/// unexpired access token of ours. nullopt for a missing, malformed, forged, expired or refresh
/// token; routes answer those with the 401 envelope.
std::optional<AuthContext> authenticate(const ServiceRequest& request, const JwtService& jwt);

}  // namespace ostrel::service
