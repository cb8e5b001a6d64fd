#pragma once

// The local agents pages other features embed: a capability's settings pane in the settings
// window, and the activity line under a local agent's chat title.
#include "app/framework/state/provider_container.h"

#include <vector>

namespace ostrel {

std::vector<Override> localAgentsPageOverrides();

}  // namespace ostrel
