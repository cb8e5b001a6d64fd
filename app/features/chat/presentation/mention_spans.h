#pragma once

#include "app/core/stickers/emoji_glyphs.h"

#include <QColor>
#include <QList>

namespace ostrel {

struct Message;

/// The runs a bubble draws: mentions in `mentionColor` at weight 500, text with the app's emoji
/// images, unsupported content as its tag; other fragments as an empty run.
QList<InlineSpan> mentionSpansOf(const Message& message, const AppTextStyle& baseStyle, const QColor& mentionColor);

}  // namespace ostrel
