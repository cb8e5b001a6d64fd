#pragma once

// Reading the "data" of a service reply, shared by the conversation repositories.
#include "app/core/models/json_value.h"
#include "app/framework/json/json_fwd.h"

#include <exception>
#include <string_view>

namespace ostrel {

/// The reply's "data"; null when the reply has none.
const Json& replyData(const JsonValue& reply);
/// The object at `key` inside the reply's "data"; throws FormatException when it is no object.
const Json& requireDataObject(const JsonValue& reply, std::string_view key);

/// Rethrows `failure`: an HTTP error answer whose body is an envelope with a string "msg" becomes
/// an ApiException with that message and the envelope's code; anything else unchanged.
[[noreturn]] void rethrowWithServiceMessage(std::exception_ptr failure);

}  // namespace ostrel
