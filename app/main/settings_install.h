#pragma once

// The settings window, installed behind the shell's seam.
#include "app/framework/state/provider_container.h"

#include <vector>

namespace ostrel {

std::vector<Override> settingsWindowOverrides();

}  // namespace ostrel
