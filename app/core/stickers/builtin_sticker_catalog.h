#pragma once

// The stickers that ship with the app, and the recognition of the sticker token.
#include "app/core/text/sticker_catalog.h"

#include <memory>

namespace ostrel {

class BuiltinStickerCatalog final : public StickerCatalog {
public:
    /// The packs, in tab order.
    static const QList<StickerPack>& packs();
    static std::optional<StickerPack> packById(const QString& packId);

    /// Any well-formed token (trimmed, the whole text, lower-case ids) is a hit, known or not;
    /// anything else gives none.
    static std::optional<StickerHit> tryParse(const QString& text);
    static QString token(const QString& packId, const QString& stickerId);

    std::optional<StickerHit> matchFragments(const QList<Fragment>& fragments) const override;
    QString previewText(const StickerHit& hit) const override;
    QString encodeToken(const QString& packId, const QString& stickerId) const override;
};

/// The one catalogue of the process.
std::shared_ptr<StickerCatalog> builtinStickerCatalog();

}  // namespace ostrel
