#pragma once

// Markdown as a tree of blocks and inline runs, GitHub-flavoured (tables, strikethrough, task
// lists, autolinks), with single line breaks kept. md4c reads the block structure and the
// standard inline elements; our inline syntaxes run first over the text, so what they match is
// theirs and no standard syntax sees it again.
#include <QList>
#include <QString>
#include <Qt>
#include <optional>

namespace ostrel {

class InlineSyntax;

struct MarkdownInline {
    enum class Kind { text, strong, emphasis, strikethrough, code, link, image, softBreak, hardBreak };
    Kind kind = Kind::text;
    /// The characters of a text or code run; an image's alt text.
    QString text;
    /// A link's href or an image's source.
    QString href;
    QString title;
    QList<MarkdownInline> children;

    friend bool operator==(const MarkdownInline&, const MarkdownInline&);
};

struct MarkdownTableCell {
    QList<MarkdownInline> inlines;
    Qt::Alignment alignment = Qt::AlignLeft;
    friend bool operator==(const MarkdownTableCell&, const MarkdownTableCell&);
};

struct MarkdownBlock {
    enum class Kind { paragraph, heading, quote, list, listItem, code, table, rule };
    Kind kind = Kind::paragraph;
    /// A heading's level, 1 to 6.
    int level = 0;
    /// Paragraphs and headings.
    QList<MarkdownInline> inlines;
    /// A quote's blocks, a list's items, an item's blocks.
    QList<MarkdownBlock> children;
    /// Lists: numbered from `start`, and tight (no blank lines between items).
    bool ordered = false;
    int start = 1;
    bool tight = true;
    /// A task item's check.
    std::optional<bool> taskChecked;
    /// Code blocks: the info string's language ("" when none) and the text, every line ending in
    /// a line break.
    QString language;
    QString code;
    /// Tables: rows of cells, the first `headerRows` being the header.
    QList<QList<MarkdownTableCell>> rows;
    int headerRows = 0;

    friend bool operator==(const MarkdownBlock&, const MarkdownBlock&);
};

struct MarkdownDocument {
    QList<MarkdownBlock> blocks;
    friend bool operator==(const MarkdownDocument&, const MarkdownDocument&);
};

/// Parses `text`. `syntaxes` are tried in order at each position of the inline text before the
/// standard inline syntaxes; code spans and code blocks are left to the standard ones.
MarkdownDocument parseMarkdown(const QString& text, const QList<const InlineSyntax*>& syntaxes = {});

/// The visible text of inline runs (breaks as "\n", images as their alt text).
QString markdownInlineText(const QList<MarkdownInline>& inlines);

}  // namespace ostrel
