#include "app/features/local_agents/logic/mcp/mcp_request.h"

#include "app/framework/json/json.h"

namespace ostrel {

namespace {

/// A string member, the empty string when absent; anything else is a malformed request.
std::optional<QString> stringMember(const Json& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    if (!found->is_string()) throw std::invalid_argument("\"" + std::string(key) + "\" is not a string");
    return found->get<QString>();
}

}  // namespace

McpRequest readMcpRequest(QByteArrayView body) {
    std::optional<Json> message = parseJson(body);
    if (!message) throw McpRequestError(-32700, "parse error");
    if (!message->is_object()) throw McpRequestError(-32600, "invalid request");

    McpRequest request;
    request.method = stringMember(*message, "method").value_or(QString());
    const auto idField = message->find("id");
    if (idField == message->end() || idField->is_null()) return request;
    request.id = JsonValue(*idField);
    if (const Json* params = jsonObject(*message, "params")) request.params = JsonValue(*params);

    const Json& params = request.params.get();
    if (request.method == QLatin1String("initialize")) {
        request.protocolVersion = stringMember(params, "protocolVersion");
    } else if (request.method == QLatin1String("tools/call")) {
        request.toolName = stringMember(params, "name").value_or(QString());
        if (const Json* arguments = jsonObject(params, "arguments")) request.arguments = JsonValue(*arguments);
    }
    return request;
}

}  // namespace ostrel
