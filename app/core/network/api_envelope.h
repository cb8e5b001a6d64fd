#pragma once

// The service's reply envelope {"code", "msg", "data"} and the claims of its access tokens.
#include "app/core/models/json_value.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace ostrel {

/// The envelope's "code": an integer, or a string holding one; anything else, an absent code and
/// a body that is not an object read as 0 (success).
qint64 envelopeCode(const Json& body);

/// The reply body as the caller gets it: a body that is not a JSON object gives an empty object,
/// code 0 gives the whole envelope, any other code throws ApiException with the envelope's "msg",
/// `path` and "data" (when it is an object).
JsonValue unwrapEnvelope(const QByteArray& body, const QString& path);

/// The claims of a JWT: its middle part decoded as URL-safe Base64 (padding optional) holding a
/// JSON object. Absent for anything else.
std::optional<JsonValue> decodeJwtClaims(const QString& token);

/// Whether a token should be refreshed before use at `nowSeconds`: without claims or a numeric
/// "exp", or once expired, yes; with "iat" before "exp", once 80 % of its lifetime has passed;
/// otherwise when at most 300 s are left.
bool shouldRefreshToken(const QString& token, qint64 nowSeconds);

}  // namespace ostrel
