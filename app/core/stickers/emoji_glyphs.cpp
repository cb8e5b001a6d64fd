/*
 * Cuts text into runs of plain text and images, using a table that pairs a glyph with its asset.
 * emojiGlyphSpans scans forward from one glyph to the next, and the runs' texts joined in order
 * give the input again.
 */
#include "app/core/stickers/emoji_glyphs.h"

namespace ostrel {

const QList<std::pair<QString, QString>>& emojiGlyphTable() {
    static const QList<std::pair<QString, QString>> table = {
        {QString::fromUtf8("\U0001F436"), QStringLiteral("assets/emoji/doge.svg")},
    };
    return table;
}

std::optional<QString> emojiGlyphAssetOf(const QString& glyph) {
    for (const auto& [g, asset] : emojiGlyphTable()) {
        if (g == glyph) return asset;
    }
    return std::nullopt;
}

QSizeF emojiGlyphBox(qreal fontSize) { return {fontSize * 1.08, fontSize}; }

QList<InlineSpan> emojiGlyphSpans(const QString& text, const AppTextStyle& style) {
    // A size of zero or less counts as 14, which makes the box 15.12 wide and 14 high.
    const QSizeF box = emojiGlyphBox(style.size > 0 ? style.size : 14.0);
    QList<InlineSpan> spans;
    qsizetype position = 0;
    while (position < text.size()) {
        qsizetype best = -1;
        const std::pair<QString, QString>* found = nullptr;
        for (const auto& entry : emojiGlyphTable()) {
            const qsizetype at = text.indexOf(entry.first, position);
            // Ties go to the earlier table entry, so a longer glyph listed first wins over its prefix.
            if (at >= 0 && (best < 0 || at < best)) {
                best = at;
                found = &entry;
            }
        }
        if (!found) break;
        if (best > position) spans.append(InlineSpan{text.mid(position, best - position), style, {}, {}});
        spans.append(InlineSpan{found->first, style, found->second, box});
        // Sizes are in UTF-16 units: in "a🐶b" the glyph starts at 1 and takes two, so the scan
        // goes on at 3.
        position = best + found->first.size();
    }
    // Empty text also ends here, as one run with empty text.
    if (spans.isEmpty()) return {InlineSpan{text, style, {}, {}}};
    if (position < text.size()) spans.append(InlineSpan{text.mid(position), style, {}, {}});
    return spans;
}

QString assetResourcePath(const QString& assetPath) { return QStringLiteral(":/") + assetPath; }

}  // namespace ostrel
