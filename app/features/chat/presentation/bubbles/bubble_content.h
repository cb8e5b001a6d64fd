#pragma once

// What a message bubble draws inside itself, decided from the message alone: a sticker, a set of
// attachments, one picture, a voice clip, one file, or text. The transcript's row layout asks the
// same question to size rows before they are built.
#include "app/core/models/message.h"
#include "app/core/text/sticker_catalog.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace ostrel {

struct StickerContentSpec {
    StickerHit sticker;
    friend bool operator==(const StickerContentSpec&, const StickerContentSpec&) = default;
};

struct AttachmentsContentSpec {
    /// Media of kind "image", in message order.
    QList<MediaFragment> images;
    /// Every other media fragment, in message order.
    QList<MediaFragment> files;
    std::optional<QString> caption;
    friend bool operator==(const AttachmentsContentSpec&, const AttachmentsContentSpec&) = default;
};

struct ImageContentSpec {
    MediaFragment media;
    std::optional<QString> caption;
    friend bool operator==(const ImageContentSpec&, const ImageContentSpec&) = default;
};

struct AudioContentSpec {
    MediaFragment media;
    friend bool operator==(const AudioContentSpec&, const AudioContentSpec&) = default;
};

struct FileContentSpec {
    MediaFragment media;
    std::optional<QString> caption;
    friend bool operator==(const FileContentSpec&, const FileContentSpec&) = default;
};

struct TextContentSpec {
    friend bool operator==(const TextContentSpec&, const TextContentSpec&) = default;
};

using BubbleContentSpec = std::variant<StickerContentSpec, AttachmentsContentSpec, ImageContentSpec, AudioContentSpec,
                                       FileContentSpec, TextContentSpec>;

/// The message's text, trimmed; none when nothing is left.
std::optional<QString> captionOf(const Message& message);

/// A body that is exactly one sticker token is a sticker. Two or more media that are all images,
/// files or videos make a set; otherwise the first media decides (a voice clip ahead of pictures
/// wins, and drops the pictures), and a message without media, or with media of an unknown kind,
/// is text. `catalog` defaults to the built-in stickers.
BubbleContentSpec computeBubbleContent(const Message& message, const StickerCatalog* catalog = nullptr);

}  // namespace ostrel
