#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class Fragment;

/// A known sticker named by a message body.
struct StickerHit {
    QString packId;
    QString stickerId;
    friend bool operator==(const StickerHit&, const StickerHit&) = default;
};

/// The built-in sticker packs. A sticker message is one text fragment holding the token
/// "[vask:" + pack + "." + sticker + "]".
class StickerCatalog {
public:
    virtual ~StickerCatalog() = default;
    /// The hit when the body is exactly one text fragment whose trimmed text is one token of a
    /// known pack and sticker; never fails.
    virtual std::optional<StickerHit> matchFragments(const QList<Fragment>& fragments) const = 0;
    /// The preview text of a sticker in the active language ("[Sticker]" in English).
    virtual QString previewText(const StickerHit& hit) const = 0;
    virtual QString encodeToken(const QString& packId, const QString& stickerId) const = 0;
};

}  // namespace ostrel
