/*
 * Keeps a fixed table of sticker packs and turns sticker tokens into table entries and back.
 * tryParse reads a token and resolves the pack first, then the sticker inside it. matchFragments
 * puts it to work on a message body and is stricter, since it drops a hit whose sticker has no
 * definition. encodeToken goes through token, which writes the form that tryParse reads.
 */
#include "app/core/stickers/builtin_sticker_catalog.h"

#include "app/core/network/ws/fragment/fragment.h"
#include "app/l10n/app_localizations.h"

#include <QRegularExpression>

namespace ostrel {

const QList<StickerPack>& BuiltinStickerCatalog::packs() {
    static const QList<StickerPack> all = {
        StickerPack{QStringLiteral("spark"), QStringLiteral("Spark"), QStringLiteral("hi"),
                    {
                        {QStringLiteral("hi"), QStringLiteral("Hi")},
                        {QStringLiteral("what"), QStringLiteral("?")},
                        {QStringLiteral("ok"), QStringLiteral("OK")},
                        {QStringLiteral("go"), QStringLiteral("GO!")},
                        {QStringLiteral("yay"), QStringLiteral("YAY")},
                        {QStringLiteral("wow"), QStringLiteral("WOW!")},
                        {QStringLiteral("aww"), QStringLiteral("Aww")},
                        {QStringLiteral("grr"), QStringLiteral("GRR")},
                        {QStringLiteral("thx"), QStringLiteral("THX")},
                        {QStringLiteral("hug"), QStringLiteral("HUG")},
                        {QStringLiteral("nice"), QStringLiteral("NICE")},
                        {QStringLiteral("break"), QStringLiteral("BREAK")},
                    }},
    };
    return all;
}

std::optional<StickerPack> BuiltinStickerCatalog::packById(const QString& packId) {
    for (const StickerPack& pack : packs()) {
        if (pack.id == packId) return pack;
    }
    return std::nullopt;
}

std::optional<StickerHit> BuiltinStickerCatalog::tryParse(const QString& text) {
    // Both ids need at least one character of a-z, 0-9 or underscore: "[vask:spark.hi]" captures
    // "spark" and "hi", while "[vask:Spark.hi]" does not match.
    static const QRegularExpression tokenPattern(QStringLiteral(R"(^\[vask:([a-z0-9_]+)\.([a-z0-9_]+)\]$)"));
    const QRegularExpressionMatch match = tokenPattern.match(text.trimmed());
    if (!match.hasMatch()) return std::nullopt;
    StickerHit hit{match.captured(1), match.captured(2), packById(match.captured(1)), std::nullopt};
    // Without a pack there is nothing to search, so def stays empty and the hit carries just the
    // two ids.
    if (hit.pack) hit.def = hit.pack->defOf(hit.stickerId);
    return hit;
}

QString BuiltinStickerCatalog::token(const QString& packId, const QString& stickerId) {
    // The ids go in unchecked; one with an upper-case letter or a dot gives a token that tryParse
    // does not match.
    return QStringLiteral("[vask:") + packId + QLatin1Char('.') + stickerId + QLatin1Char(']');
}

std::optional<StickerHit> BuiltinStickerCatalog::matchFragments(const QList<Fragment>& fragments) const {
    if (fragments.size() != 1) return std::nullopt;
    const TextFragment* text = fragments.front().as<TextFragment>();
    if (!text) return std::nullopt;
    std::optional<StickerHit> hit = tryParse(text->text);
    if (!hit || !hit->def) return std::nullopt;
    return hit;
}

QString BuiltinStickerCatalog::previewText(const StickerHit&) const {
    return activeAppLocalizations().chatMergeForwardSticker();
}

QString BuiltinStickerCatalog::encodeToken(const QString& packId, const QString& stickerId) const {
    return token(packId, stickerId);
}

std::shared_ptr<StickerCatalog> builtinStickerCatalog() {
    // Made on the first call and then shared, so callers get the same object.
    static const std::shared_ptr<StickerCatalog> catalog = std::make_shared<BuiltinStickerCatalog>();
    return catalog;
}

}  // namespace ostrel
