#pragma once

// The cache clean-up of the running app: its own cache roots, with the downloads folder in use
// left out wherever it lies.
#include "app/features/settings/data/cache_cleanup_service.h"
#include "app/framework/state/provider.h"

#include <memory>

namespace ostrel {

extern const Provider<std::shared_ptr<CacheCleanupService>> cacheCleanupServiceProvider;

}  // namespace ostrel
