/*
 * Unwraps key-service replies: the body is first brought to an object, then its code is checked
 * before the data is handed out.
 */
#include "app/core/crypto/key_service_client.h"

#include "app/core/crypto/crypto_errors.h"
#include "app/core/network/api_envelope.h"
#include "app/framework/json/json.h"

namespace ostrel {

Json keyServiceEnvelope(const JsonValue& reply) {
    const Json& value = reply.get();
    if (value.is_object()) return value;
    if (value.is_string()) {
        if (std::optional<Json> parsed = parseJsonObject(value.get_ref<const std::string&>())) return *parsed;
    }
    return Json::object();
}

Json keyServiceData(const JsonValue& reply, const QString& what) {
    const Json envelope = keyServiceEnvelope(reply);
    // A body such as [] became an empty object above, so it gets -1 and throws.
    const qint64 code = envelope.contains("code") ? envelopeCode(envelope) : -1;
    if (code != 0) throw KeyServiceException(what, code, jsonString(envelope, "msg"));
    return envelopeDataOrEmpty(envelope);
}

}  // namespace ostrel
