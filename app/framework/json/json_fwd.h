#pragma once

// Forward declaration of the project's JSON type. Headers that only pass JSON around include this;
// sources that build or read JSON include json.h.
#include <nlohmann/json_fwd.hpp>

namespace ostrel {
using Json = nlohmann::ordered_json;

/// How deep a document from outside the process may nest (arrays and objects; the top level
/// counts as 1). Every record here fits in far less; the limit exists because copying,
/// comparing and writing JSON recurse, and a small frame of thousands of nested arrays would
/// overflow the stack.
inline constexpr int kJsonMaxDepth = 64;
}
