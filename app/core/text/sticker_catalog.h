#pragma once

// A sticker message is a text body holding one token; these records and the catalogue interface
// let forwarding, previews and sending recognise it without the sticker widgets.
#include <QList>
#include <QString>
#include <optional>

namespace ostrel {

class Fragment;

/// One sticker of a pack.
struct StickerDef {
    QString id;
    QString label;
    friend bool operator==(const StickerDef&, const StickerDef&) = default;
};

struct StickerPack {
    QString id;
    QString name;
    /// The sticker that stands for the pack in tab strips.
    QString coverId;
    /// In display order.
    QList<StickerDef> stickers;

    std::optional<StickerDef> defOf(const QString& stickerId) const;
    /// "assets/stickers/" + pack + "/" + sticker + ".svg", below the app's resources.
    QString assetPathOf(const QString& stickerId) const;
    friend bool operator==(const StickerPack&, const StickerPack&) = default;
};

/// A sticker named by a message body. The ids are always the token's; `pack` and `def` are set
/// only when this version knows them (a newer client may send stickers this one lacks).
struct StickerHit {
    QString packId;
    QString stickerId;
    std::optional<StickerPack> pack;
    std::optional<StickerDef> def;

    /// The image of a known sticker; none makes the bubble fall back to text.
    std::optional<QString> assetPath() const;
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
