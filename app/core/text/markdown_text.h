#pragma once

// Plain-text views of Markdown: whether a text is written in it, the repair of emphasis markers
// that streamed output leaves on a line of their own, and the one-line preview of a document.
#include <QString>

namespace ostrel {

/// Whether `text` uses Markdown: "**", "__", "~~" or a backtick anywhere, a link opening
/// ("[text]("), or a line starting with a heading, a bullet, a numbered item or a quote mark.
bool looksLikeMarkdown(const QString& text);

/// Joins a line that holds only a "**", "__" or "~~" marker onto the non-blank line before it,
/// outside fenced code; everything else stays as written.
QString normalizeStrandedEmphasis(const QString& text);

/// One line of plain text: rules become a space, images their alt text, links their text, block
/// marks at line starts and the inline markers go, and white space collapses.
QString flattenMarkdownForPreview(const QString& text);

}  // namespace ostrel
