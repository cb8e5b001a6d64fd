#pragma once

// PageNavigator over the window's overlay stack and the navigators inside modal sheets.
#include "app/core/services/shell/page_navigator.h"

#include <memory>

namespace ostrel {

std::shared_ptr<PageNavigator> makeOverlayPageNavigator();

}  // namespace ostrel
