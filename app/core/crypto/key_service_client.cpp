#include "app/core/crypto/key_service_client.h"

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

}  // namespace ostrel
