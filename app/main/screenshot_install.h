#pragma once

// The screenshot feature behind its core-floor providers: the overlay's results, the settings
// pane of the agent tools and the hot key text of the composer's action menu.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <functional>
#include <vector>

namespace ostrel {

/// snapActionHandlerProvider, snapSettingsPageBuilderProvider and snapHotkeyLabelSourceProvider;
/// results are reported over `rootPage`.
std::vector<Override> screenshotOverrides(std::function<PageContext()> rootPage);

}  // namespace ostrel
