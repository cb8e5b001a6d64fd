#pragma once

// Services of neighbouring subsystems that the send pipeline calls. Each is null until its owner
// installs it (an override in the application entry); the pipeline skips a null service.
#include "app/features/viewer/data/file_open_cache.h"
#include "app/framework/state/family.h"
#include "app/framework/state/provider.h"

#include <QString>
#include <memory>

namespace ostrel {

class StickerCatalog;

extern const Provider<std::shared_ptr<StickerCatalog>> stickerCatalogProvider;

}  // namespace ostrel
