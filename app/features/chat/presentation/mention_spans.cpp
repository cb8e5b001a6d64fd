/*
 * Walks a message's fragments in order and turns them into styled inline runs, choosing text and
 * style by fragment type.
 */
#include "app/features/chat/presentation/mention_spans.h"

#include "app/core/models/message.h"
#include "app/l10n/app_localizations.h"

namespace ostrel {

QList<InlineSpan> mentionSpansOf(const Message& message, const AppTextStyle& baseStyle, const QColor& mentionColor) {
    QList<InlineSpan> spans;
    for (const Fragment& fragment : message.fragments) {
        if (const auto* mention = fragment.as<MentionFragment>()) {
            const AppTextStyle style = baseStyle.copyWith({.weight = 500, .color = mentionColor});
            // A mention without a display name is drawn as a bare "@".
            spans.append(InlineSpan{QLatin1Char('@') + mention->display.value_or(QString()), style, {}, {}});
        } else if (const auto* text = fragment.as<TextFragment>()) {
            spans.append(emojiGlyphSpans(text->text, baseStyle));
        } else if (fragment.is<UnsupportedFragment>()) {
            spans.append(InlineSpan{activeAppLocalizations().previewUnsupported(), baseStyle, {}, {}});
        } else {
            // Fragments of other types, media among them, keep a place in the list but draw no
            // text.
            spans.append(InlineSpan{QString(), baseStyle, {}, {}});
        }
    }
    return spans;
}

}  // namespace ostrel
