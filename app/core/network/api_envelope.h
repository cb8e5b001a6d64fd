#pragma once

// The service's reply envelope {"code", "msg", "data"} and the claims of its access tokens.
#include "app/core/models/json_value.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <exception>
#include <optional>
#include <string_view>

namespace ostrel {

/// The envelope's "code": an integer, or a string holding one; anything else, an absent code and
/// a body that is not an object read as 0 (success).
qint64 envelopeCode(const Json& body);

/// The reply body as the caller gets it: a body that is not a JSON object gives an empty object,
/// code 0 gives the whole envelope, any other code throws ApiException with the envelope's "msg",
/// `path` and "data" (when it is an object).
JsonValue unwrapEnvelope(const QByteArray& body, const QString& path);

// Reading an answer's "data": the one reader every REST caller goes through. A caller that needs
// an object where there is none decides between an empty answer and a FormatException.

/// The envelope's "data" as it stands; null when the envelope is no object or has no "data".
const Json& envelopeData(const Json& envelope);
/// The envelope's "data" when it is an object; nullptr for anything else.
const Json* envelopeDataObject(const Json& envelope);
/// The envelope's "data" when it is an object; an empty object for anything else.
const Json& envelopeDataOrEmpty(const Json& envelope);
/// The envelope's "data" when it is an object; FormatException "the <answer> answer has no data
/// object" for anything else.
const Json& requireEnvelopeData(const Json& envelope, QStringView answer);
/// The object at `key` inside the envelope's "data"; FormatException when it is no object.
const Json& requireEnvelopeMember(const Json& envelope, std::string_view key);

/// Rethrows `failure`: an HTTP error answer whose body is an envelope with a string "msg" becomes
/// an ApiException with that message and the envelope's code (read as envelopeCode reads it);
/// anything else unchanged.
[[noreturn]] void rethrowWithServiceMessage(std::exception_ptr failure);

/// The claims of a JWT: its middle part decoded as URL-safe Base64 (padding optional) holding a
/// JSON object. Absent for anything else.
std::optional<JsonValue> decodeJwtClaims(const QString& token);

/// Whether a token should be refreshed before use at `nowSeconds`: without claims or a numeric
/// "exp", or once expired, yes; with "iat" before "exp", once 80 % of its lifetime has passed;
/// otherwise when at most 300 s are left.
bool shouldRefreshToken(const QString& token, qint64 nowSeconds);

}  // namespace ostrel
