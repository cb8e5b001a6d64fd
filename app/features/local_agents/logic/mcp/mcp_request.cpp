/*
 * Reads a JSON-RPC message body into a request record and, as a separate step, compares a tool
 * call's arguments with that tool's schema. Failures go two ways: a body that is no valid message
 * throws, while bad params of a valid request are noted in the record, so that the answer can
 * still carry the request's id. The schema check is a pair of functions that call each other to
 * descend through objects and lists, extending the argument's path as they go, and it stops at the
 * first mismatch.
 */
#include "app/features/local_agents/logic/mcp/mcp_request.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

// One shared object serves each -32600 case; a throw copies it, so it is never changed.
const McpRequestError kInvalidRequest(-32600, "invalid request");

/// Where a request's params do not fit: the member, and the type it must have.
std::string mcpParamsMismatch(std::string_view key, std::string_view type) {
    return "invalid params: \"" + std::string(key) + "\" must be " + std::string(type);
}

/// "a string", "an object"... for the types of a tool's input schema.
std::string_view mcpSchemaTypeWords(std::string_view type) {
    if (type == "string") return "a string";
    if (type == "number") return "a number";
    if (type == "integer") return "an integer";
    if (type == "boolean") return "true or false";
    if (type == "array") return "a list";
    if (type == "object") return "an object";
    return "of another type";
}

/// Whether a value fits a schema type. Numbers may come as decimal text: the tools read that too.
bool fitsMcpSchemaType(const Json& value, std::string_view type) {
    if (type == "string") return value.is_string();
    if (type == "number" || type == "integer") {
        // A number written as 3.0 is held as a float and so does not fit "integer", though it fits
        // "number". Text such as " 20 " passes after trimming, while "abc" and empty text do not.
        if (value.is_number()) return type == "number" || !value.is_number_float();
        if (!value.is_string()) return false;
        bool ok = false;
        value.get<QString>().trimmed().toDouble(&ok);
        return ok;
    }
    if (type == "boolean") return value.is_boolean();
    if (type == "array") return value.is_array();
    if (type == "object") return value.is_object();
    // A type name not handled above accepts any value, so an unfamiliar schema does not block a
    // call.
    return true;
}

// Declared ahead because the two functions call each other.
std::optional<std::string> mcpPropertiesMismatch(const Json& schema, const Json& object, const std::string& prefix);

std::optional<std::string> mcpValueMismatch(const Json& schema, const Json& value, const std::string& name) {
    const auto type = schema.find("type");
    if (type == schema.end() || !type->is_string()) return std::nullopt;
    const std::string declared = type->get<std::string>();
    if (!fitsMcpSchemaType(value, declared))
        return "\"" + name + "\" must be " + std::string(mcpSchemaTypeWords(declared));
    // The name grows on the way down. For "mentions" holding an object whose "user_id" is 7, the
    // path goes from "mentions" to "mentions[0]" to "mentions[0].user_id", and the last is what
    // the message quotes.
    if (declared == "object") return mcpPropertiesMismatch(schema, value, name + ".");
    if (declared != "array") return std::nullopt;
    const Json* items = jsonObject(schema, "items");
    if (!items) return std::nullopt;
    const bool itemsAreObjects = items->value("type", Json()) == "object";
    for (size_t i = 0; i < value.size(); ++i) {
        // An element that is no object where one is declared is the tool's to judge: some take
        // a bare label in its place.
        if (itemsAreObjects && !value[i].is_object()) continue;
        if (auto mismatch = mcpValueMismatch(*items, value[i], name + "[" + std::to_string(i) + "]")) return mismatch;
    }
    return std::nullopt;
}

std::optional<std::string> mcpPropertiesMismatch(const Json& schema, const Json& object, const std::string& prefix) {
    const Json* properties = jsonObject(schema, "properties");
    if (!properties) return std::nullopt;
    // The loop runs over the schema, not the arguments, so an argument the schema does not declare
    // passes unnoticed.
    for (const auto& [key, property] : properties->items()) {
        const auto found = object.find(key);
        // Null stands for a left-out optional argument.
        if (found == object.end() || found->is_null() || !property.is_object()) continue;
        if (auto mismatch = mcpValueMismatch(property, *found, prefix + key)) return mismatch;
    }
    return std::nullopt;
}

}  // namespace

McpRequest readMcpRequest(QByteArrayView body) {
    std::optional<Json> message = parseJson(body);
    if (!message) throw McpRequestError(-32700, "parse error");
    if (!message->is_object()) throw kInvalidRequest;
    const auto version = message->find("jsonrpc");
    if (version == message->end() || *version != "2.0") throw kInvalidRequest;

    McpRequest request;
    const auto idField = message->find("id");
    const bool hasId = idField != message->end() && !idField->is_null();
    // Checked before the method, so a response with a fractional or object id is refused too.
    if (hasId && !idField->is_string() && !idField->is_number_integer()) throw kInvalidRequest;
    const auto method = message->find("method");
    if (method == message->end()) {
        // The answer to a request: taken without an answer of its own.
        if (hasId && (message->contains("result") != message->contains("error"))) {
            // Exactly one of "result" and "error" must be present; with both or neither the
            // message is refused.
            request.isResponse = true;
            return request;
        }
        throw kInvalidRequest;
    }
    if (!method->is_string()) throw kInvalidRequest;
    // A notification leaves the id out; a null one is neither a request the client can match an
    // answer to nor a notification.
    if (idField != message->end() && idField->is_null()) throw kInvalidRequest;
    request.method = method->get<QString>();
    // A notification stops here with its params unread, so malformed ones cause no error.
    if (!hasId) return request;
    // Stored before the params are looked at, since each early return below relies on the id being
    // set.
    request.id = JsonValue(*idField);

    if (const auto params = message->find("params"); params != message->end() && !params->is_null()) {
        if (!params->is_object()) {
            request.invalidParams = "invalid params: \"params\" must be an object";
            return request;
        }
        request.params = JsonValue(*params);
    }
    const Json& params = request.params.get();
    if (request.method == QLatin1String("initialize")) {
        // A null version counts as given and is refused, unlike null "arguments" below, which
        // count as left out.
        if (const auto given = params.find("protocolVersion"); given != params.end()) {
            if (!given->is_string()) {
                request.invalidParams = mcpParamsMismatch("protocolVersion", "a string");
                return request;
            }
            request.protocolVersion = given->get<QString>();
        }
    } else if (request.method == QLatin1String("tools/call")) {
        if (const auto name = params.find("name"); name != params.end()) {
            if (!name->is_string()) {
                request.invalidParams = mcpParamsMismatch("name", "a string");
                return request;
            }
            request.toolName = name->get<QString>();
        }
        if (const auto arguments = params.find("arguments"); arguments != params.end() && !arguments->is_null()) {
            if (!arguments->is_object()) {
                request.invalidParams = mcpParamsMismatch("arguments", "an object");
                return request;
            }
            request.arguments = JsonValue(*arguments);
        }
    }
    return request;
}

// Starts with an empty prefix, so top-level arguments are reported by their bare name.
std::optional<std::string> mcpArgumentTypeError(const Json& inputSchema, const Json& arguments) {
    return mcpPropertiesMismatch(inputSchema, arguments, std::string());
}

}  // namespace ostrel
