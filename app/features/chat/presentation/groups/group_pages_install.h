#pragma once

// Installs the group pages where the shell opens them: the "+" menu's create-group page and the
// group page of a conversation's details.
#include "app/framework/state/provider_base.h"

#include <vector>

namespace ostrel {

std::vector<Override> groupPageOverrides();

}  // namespace ostrel
