#pragma once

// Forward declaration of the project's JSON type. Headers that only pass JSON around include this;
// sources that build or read JSON include json.h.
#include <nlohmann/json_fwd.hpp>

namespace ostrel {
using Json = nlohmann::ordered_json;
}
