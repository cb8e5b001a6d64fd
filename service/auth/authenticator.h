#pragma once

#include "service/http/service_request.h"

namespace ostrel::service {

class JwtService;

/// The request's "X-Device-Id" header; empty when it has none. A header that is no wire id
/// ("../../evil") throws HttpError with the 400 envelope.
QString requestDeviceId(const ServiceRequest& request);

/// The signed-in user of `request` and the device it acts for. Its "Authorization: Bearer <token>"
/// header must carry an unexpired access token of ours; a missing, malformed, forged, expired or
/// refresh token throws HttpError with the 401 envelope. A token bound to a device (claim "did")
/// acts for that device only: an "X-Device-Id" naming another one is refused with the 401
/// envelope too, as "/ws" refuses it. A token without the claim acts for the device the header
/// names.
AuthContext authenticate(const ServiceRequest& request, const JwtService& jwt);

}  // namespace ostrel::service
