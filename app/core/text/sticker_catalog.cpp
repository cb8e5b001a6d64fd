/*
 * Finds a pack's sticker by id and builds image paths from ids.
 */
#include "app/core/text/sticker_catalog.h"

namespace ostrel {

std::optional<StickerDef> StickerPack::defOf(const QString& stickerId) const {
    for (const StickerDef& def : stickers) {
        if (def.id == stickerId) return def;
    }
    return std::nullopt;
}

QString StickerPack::assetPathOf(const QString& stickerId) const {
    return QStringLiteral("assets/stickers/") + id + QLatin1Char('/') + stickerId + QStringLiteral(".svg");
}

std::optional<QString> StickerHit::assetPath() const {
    // Both must be known, because assetPathOf does not check that the pack holds the sticker.
    if (!pack || !def) return std::nullopt;
    return pack->assetPathOf(def->id);
}

}  // namespace ostrel
