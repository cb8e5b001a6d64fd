/*
 * Picks the one kind of content a bubble draws, as a variant the caller can compare or switch on.
 * The checks run from most to least specific: sticker, set of attachments, first media, then plain
 * text as the fallback. It touches no widgets, so the same message and catalog can be asked about
 * before a row exists.
 */
#include "app/features/chat/presentation/bubbles/bubble_content.h"

#include "app/core/stickers/builtin_sticker_catalog.h"
#include "app/features/chat/logic/message_accessors.h"

namespace ostrel {

std::optional<QString> captionOf(const Message& message) {
    const QString caption = textOf(message).trimmed();
    if (caption.isEmpty()) return std::nullopt;
    return caption;
}

BubbleContentSpec computeBubbleContent(const Message& message, const StickerCatalog* catalog) {
    // Holds the built-in catalog for the whole call, because `stickers` is just a reference into
    // it; stays null when the caller brought a catalog.
    const std::shared_ptr<StickerCatalog> builtin = catalog ? nullptr : builtinStickerCatalog();
    const StickerCatalog& stickers = catalog ? *catalog : *builtin;
    if (std::optional<StickerHit> hit = stickers.matchFragments(message.fragments)) {
        return StickerContentSpec{std::move(*hit)};
    }

    QList<MediaFragment> media;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* item = fragment.as<MediaFragment>()) media.append(*item);
    }
    const auto setKind = [](const MediaFragment& item) {
        return item.kind == QLatin1String("image") || item.kind == QLatin1String("file") ||
               item.kind == QLatin1String("video");
    };
    if (media.size() >= 2 && std::all_of(media.cbegin(), media.cend(), setKind)) {
        AttachmentsContentSpec set;
        for (const MediaFragment& item : media) {
            (item.kind == QLatin1String("image") ? set.images : set.files).append(item);
        }
        set.caption = captionOf(message);
        return set;
    }

    // Also reached by mixed media: image, image, audio is no set, so the first image alone is
    // drawn with the caption.
    const std::optional<MediaFragment> first = firstMedia(message);
    if (!first) return TextContentSpec{};
    if (first->kind == QLatin1String("image")) return ImageContentSpec{*first, captionOf(message)};
    if (first->kind == QLatin1String("audio")) return AudioContentSpec{*first};
    if (first->kind == QLatin1String("file") || first->kind == QLatin1String("video"))
        return FileContentSpec{*first, captionOf(message)};
    return TextContentSpec{};
}

}  // namespace ostrel
