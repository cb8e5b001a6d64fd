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

/// A body that is no JSON-RPC request at all; answered 400 with `code` as the JSON-RPC error.
class McpRequestError : public std::runtime_error {
public:
    McpRequestError(int code, const std::string& message) : std::runtime_error(message), m_code(code) {}
    int code() const { return m_code; }

private:
    int m_code;
};

struct McpRequest {
    /// Empty when the message names none.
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
};

/// Throws McpRequestError for a body that is not JSON (-32700) or not an object (-32600), and
/// std::invalid_argument for a member of the wrong type.
McpRequest readMcpRequest(QByteArrayView body);

}  // namespace ostrel
