#pragma once

// The Markdown editor's text work, free of widgets: the formatting actions as edits, the
// highlighting of one line as contiguous runs, and the character count people see.
#include <QList>
#include <QString>

namespace ostrel {

enum class MarkdownFormat { bold, italic, inlineCode, heading, list, quote, link };

/// One replacement of the text and where the caret goes afterwards (UTF-16 positions).
struct MarkdownEdit {
    int position = 0;
    int removed = 0;
    QString inserted;
    int caret = 0;

    QString applyTo(const QString& text) const { return QString(text).replace(position, removed, inserted); }
    friend bool operator==(const MarkdownEdit&, const MarkdownEdit&) = default;
};

/// The edit `format` makes for the selection [start, end) of `text`: wraps the selection in
/// markers, puts a prefix at the start of the line holding `start`, or makes a link of it.
MarkdownEdit markdownFormatEdit(const QString& text, int start, int end, MarkdownFormat format);

/// How a run of the editor's text is drawn.
enum class MarkdownHighlightRole {
    plain,
    mark,
    headingText,
    quoteText,
    boldText,
    codeText,
    linkText,
};

/// A run of a line: [start, start + length) drawn as `role`, bold and italic where the line's own
/// style adds them (a heading's text is bold, a quote's italic).
struct MarkdownHighlightRun {
    int start = 0;
    int length = 0;
    MarkdownHighlightRole role = MarkdownHighlightRole::plain;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const MarkdownHighlightRun&, const MarkdownHighlightRun&) = default;
};

/// The runs of one line, in order, covering it exactly with no gap or overlap; an empty line has
/// none.
QList<MarkdownHighlightRun> highlightMarkdownLine(const QString& line);

/// The runs of a whole text: each line's runs at its offset, and each line break a plain run of
/// its own.
QList<MarkdownHighlightRun> highlightMarkdownText(const QString& text);

/// User-perceived characters (grapheme clusters) of `text`.
int graphemeClusterCount(const QString& text);

}  // namespace ostrel
