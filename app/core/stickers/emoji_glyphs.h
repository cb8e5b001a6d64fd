#pragma once

// Emoji the app draws with its own images instead of the font's, and the inline runs that text
// with such emoji is broken into.
#include "app/core/theme/app_text_styles.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <optional>
#include <utility>

namespace ostrel {

/// One run of drawn text: either text in `style`, or the image `imageAsset` (a resource path
/// below ":/") drawn in `box`, centred on the line, with `text` (the glyph) as its accessible name.
struct InlineSpan {
    QString text;
    AppTextStyle style;
    QString imageAsset;
    QSizeF box;

    bool isImage() const { return !imageAsset.isEmpty(); }
    friend bool operator==(const InlineSpan&, const InlineSpan&) = default;
};

/// Glyph → image asset, in lookup order.
const QList<std::pair<QString, QString>>& emojiGlyphTable();

/// The image drawn for `glyph`, if the app has one.
std::optional<QString> emojiGlyphAssetOf(const QString& glyph);

/// The box an emoji image takes at `fontSize`: a little wider than high, so it sits like a glyph.
QSizeF emojiGlyphBox(qreal fontSize);

/// `text` in `style` with every glyph of the table cut out as an image run. A text without such
/// glyphs is one text run.
QList<InlineSpan> emojiGlyphSpans(const QString& text, const AppTextStyle& style);

/// The resource path of an asset named relative to the app's assets ("assets/emoji/doge.svg").
QString assetResourcePath(const QString& assetPath);

}  // namespace ostrel
