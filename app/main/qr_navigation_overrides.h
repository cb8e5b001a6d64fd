#pragma once

// The QR flow and the contacts' deep-link targets, installed behind their core-floor providers.
#include "app/core/services/shell/page_navigator.h"
#include "app/framework/state/provider.h"

#include <functional>
#include <vector>

namespace ostrel {

/// qrImageNavigatorProvider and deepLinkTargetsProvider; links open over `rootPage`.
std::vector<Override> qrNavigationOverrides(std::function<PageContext()> rootPage);

}  // namespace ostrel
