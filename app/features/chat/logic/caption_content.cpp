/*
 * Turns what was typed for a caption into fragments, giving the default empty value whenever only
 * blank text remains, so isNotEmpty alone tells whether there is a caption.
 */
#include "app/features/chat/logic/caption_content.h"

namespace ostrel {

CaptionContent CaptionContent::text(const std::optional<QString>& text) {
    const QString trimmed = text.value_or(QString()).trimmed();
    if (trimmed.isEmpty()) return {};
    return {{TextFragment{trimmed}}, {}};
}

CaptionContent CaptionContent::composed(const QList<Fragment>& fragments, const QList<MentionFragment>& mentions) {
    QList<Fragment> kept = fragments;
    // A last fragment that isn't text ends the trimming; blank text before it stays.
    while (!kept.isEmpty()) {
        const TextFragment* last = kept.last().as<TextFragment>();
        if (!last || !last->text.trimmed().isEmpty()) break;
        kept.removeLast();
    }
    if (kept.isEmpty()) return {};
    return {kept, mentions};
}

}  // namespace ostrel
