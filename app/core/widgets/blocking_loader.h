#pragma once

#include "app/core/providers/blocking_loader_service.h"

#include <memory>

namespace ostrel {

/// Loaders on the window's overlay. hideBlockingLoader closes the most recent loader this service
/// opened that is still open, wherever it stands: a dialog opened above it stays.
std::shared_ptr<BlockingLoaderService> makeBlockingLoaderService();

}  // namespace ostrel
