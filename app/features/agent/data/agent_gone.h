#pragma once

// Whether a failed request about an agent is the service saying that agent no longer exists.
#include <exception>

namespace ostrel {

/// True only for the service's own answer: its envelope with code 404, or one whose message says
/// "not found". An HTTP error without that envelope (a proxy's 404 page) is an ordinary failure.
bool isAgentGoneAnswer(std::exception_ptr failure);

}  // namespace ostrel
