#pragma once

// The history-sync source page, installed in the settings window's privacy section.
#include "app/framework/state/provider_container.h"

#include <vector>

namespace ostrel {

std::vector<Override> historySyncPageOverrides();

}  // namespace ostrel
