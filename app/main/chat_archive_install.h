#pragma once

// The chat archive: its two controllers behind the sync activity's providers, the chat list's
// export entry and the settings window's export and restore panes.
#include "app/framework/state/provider_container.h"

#include <vector>

namespace ostrel {

std::vector<Override> chatArchiveOverrides();

}  // namespace ostrel
