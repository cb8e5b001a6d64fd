#include "app/features/chat/logic/send_services.h"

#include "app/core/text/sticker_catalog.h"
#include "app/features/viewer/data/file_open_cache.h"
#include "app/framework/state/provider_container.h"

namespace ostrel {

const Provider<std::shared_ptr<StickerCatalog>> stickerCatalogProvider{
    QStringLiteral("stickerCatalogProvider"), [](Ref&) { return std::shared_ptr<StickerCatalog>(); }};

}  // namespace ostrel
