#pragma once

// The tool server's reader of one request body: a JSON-RPC 2.0 message from a program on this
// computer, read with the nesting limit of every outside document. Kept apart from the server so
// that it can be fed any bytes on its own.
#include "app/core/models/json_value.h"

#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

namespace ostrel {

/// A body that is no JSON-RPC message at all; answered 400 with `code` as the JSON-RPC error.
class McpRequestError : public std::runtime_error {
public:
    McpRequestError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct McpRequest {
    /// A response the client posted to the server (to a request the server never makes): taken
    /// and not answered, like a notification.
    bool isResponse = false;
    QString method;
    /// None for a notification (no "id", or a null one): it gets no answer.
    std::optional<JsonValue> id;
    /// The members below are read only for a request that is answered (one with an id).
    /// The "params" object; an empty object when there is none.
    JsonValue params = JsonValue::object();
    /// Of "initialize": the protocol revision asked for, when one was.
    std::optional<QString> protocolVersion;
    /// Of "tools/call": the tool's name (empty when none) and its arguments (an empty object when
    /// none).
    QString toolName;
    JsonValue arguments = JsonValue::object();
    /// Why the params of a well-formed request cannot be taken; such a request is answered with
    /// the JSON-RPC error -32602 under its own id.
    std::optional<std::string> invalidParams;
};

/// Throws McpRequestError for a body that is not JSON (-32700), or no JSON-RPC 2.0 message
/// (-32600): not an object, "jsonrpc" other than "2.0", no string "method" (unless it is a
/// response), an id that is neither a string nor an integer.
McpRequest readMcpRequest(QByteArrayView body);

/// The first argument whose type is not the one the tool's input schema declares, said for the
/// program ("\"text\" must be a string"); none when every argument fits. Checked: the declared
/// properties' types (a number may come as decimal text, which the tools read too), the elements
/// of string lists, and the members of object elements. Which arguments are required is left to
/// the tools, whose refusals tell the model what is missing.
std::optional<std::string> mcpArgumentTypeError(const Json& inputSchema, const Json& arguments);

}  // namespace ostrel
