#pragma once

// Code drawn with syntax colours: the lexer's classes looked up in a highlight theme, over the
// theme's root colours, wrapping at the width it is given.
#include "app/core/text/code_highlighter.h"
#include "app/core/theme/code_highlight_themes.h"
#include "app/core/widgets/markdown/markdown_view.h"

#include <QFont>
#include <QHash>
#include <QTextLayout>
#include <memory>

namespace ostrel {

/// Pasted code may run to thousands of lines, so it is measured and drawn line by line: a width
/// is measured once (most lines are known to fit from their width alone, only wider ones are
/// laid out) and kept, and a paint lays out only the lines it shows. The document behind it holds
/// the plain text, for selecting and copying.
class HighlightedCodeText final : public MarkdownTextBlock {
    Q_OBJECT

public:
    /// Lines are `lineHeight` logical pixels apart. Tabs in `source` become 8 spaces. An empty or unknown `language` is drawn plain in the
    /// root colour; `font` and `textColor` win over the theme's root where given.
    HighlightedCodeText(QString source, QString language, const CodeHighlightTheme& theme, const QFont& font,
                        qreal lineHeight, QColor textColor = {}, QWidget* parent = nullptr);
    ~HighlightedCodeText() override;

    const QString& source() const { return m_source; }
    /// The class each character is drawn with ("" for plain), for checking what is coloured.
    QString classAt(int position) const;
    /// The colour the character at `position` is drawn in.
    QColor colorAt(int position) const;
    int lineCount() const { return int(m_lines.size()); }
    /// How many source lines laid out as text since construction: a paint lays out only what it
    /// shows, a measure only lines too wide to be known to fit.
    int linesLaidOut() const { return m_linesLaidOut; }

    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    qreal naturalWidth() const override;
    QString hrefAt(const QPointF& position) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    int documentPositionAt(const QPointF& position) const override;

private:
    struct CodeLine {
        int start = 0;
        int length = 0;
        /// Tokens of the line, by class, relative to its start.
        QList<QTextLayout::FormatRange> formats;
        /// The unwrapped width; measured once, when first needed.
        mutable qreal advance = -1;
        /// The width is exactly what a layout gives (a monospaced face, printable ASCII).
        mutable bool exact = false;
    };
    /// The top of every line at one text width (one more entry: the bottom of the last).
    struct Placement {
        int width = 0;
        QList<qreal> tops;
    };

    qreal advanceOf(int line) const;
    const Placement& placementAt(int width) const;
    /// The line laid out at `width`, kept while paints stay at that width.
    QTextLayout& layoutOf(int line, int width) const;
    std::unique_ptr<QTextLayout> makeLayout(int line, int width) const;
    int lineAtY(const Placement& placement, qreal y) const;

    QString m_source;
    QColor m_background;
    QColor m_base;
    QFont m_font;
    qreal m_lineHeight = 0;
    QList<CodeToken> m_tokens;
    QHash<QString, QTextCharFormat> m_formatsByClass;
    QList<CodeLine> m_lines;
    /// A few widths (a measure asks for more than one), newest first.
    mutable QList<Placement> m_placements;
    mutable QHash<int, std::shared_ptr<QTextLayout>> m_layouts;
    mutable int m_layoutsWidth = -1;
    mutable qreal m_natural = -1;
    mutable int m_linesLaidOut = 0;
    /// The advance of one character when the face is monospaced, 0 when it is not; -1 until the
    /// first line is measured (the font does not change after construction).
    mutable qreal m_fixedAdvance = -1;
};

}  // namespace ostrel
