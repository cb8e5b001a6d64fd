#pragma once

// Markdown drawn as widgets, one per block: rich-text paragraphs and headings whose links report
// their href, lists with bullets on the first line's baseline, quotes, tables that scroll
// sideways, rules, and code blocks through a builder the caller may replace. A text block selects
// text only where its owner turns selection on.
#include "app/core/widgets/markdown/markdown_document.h"
#include "app/core/widgets/markdown/markdown_style_sheet.h"

#include <QHash>
#include <QImage>
#include <QTextBlockFormat>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QScrollBar;
class QTextDocument;
class QVBoxLayout;

namespace ostrel {

/// Pictures drawn inside the text (custom emoji glyphs, the lock icon). The default draws none,
/// so an image shows its alt text.
class MarkdownInlineImages {
public:
    virtual ~MarkdownInlineImages() = default;
    /// The picture for `source` at a line of `lineHeight`; a null image when there is none.
    virtual QImage imageFor(const QString& source, qreal lineHeight) const;
};

/// Builds the widget of a code block ("pre"): `block` holds its language and text.
using MarkdownBlockBuilder = std::function<QWidget*(const MarkdownBlock& block)>;

struct MarkdownViewOptions {
    MarkdownStyleSheet styleSheet;
    /// Builders by element; "pre" draws code blocks. Without one the plain code box is used.
    QHash<QString, MarkdownBlockBuilder> builders;
    std::function<void(const QString& href)> onLinkTap;
    std::shared_ptr<const MarkdownInlineImages> images;
    /// Single line breaks inside a paragraph stay line breaks rather than becoming spaces.
    bool softLineBreaks = true;
};

/// Text whose characters a drag can select, one piece of text at a time: a text block, or a
/// table's cell.
class MarkdownSelectableText : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;

    /// Lets a left drag that does not start on a link select text; off by default.
    void setSelectable(bool selectable);
    virtual bool hasSelection() const = 0;
    virtual QString selectedText() const = 0;
    virtual void clearSelection() = 0;
    /// The href of the link at `position` (widget coordinates), empty when none.
    virtual QString hrefAt(const QPointF& position) const = 0;

Q_SIGNALS:
    /// The selection started, grew, shrank or went.
    void selectionChanged();

protected:
    // The pointer: a left press on a link taps it on release over the same link; elsewhere, while
    // selectable, a left drag selects from where it started.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

    /// Starts a selection where the press at `position` fell; false when no text lies there.
    virtual bool beginSelectionAt(const QPointF& position) = 0;
    /// Moves the end of the selection being dragged to `position`.
    virtual void extendSelectionTo(const QPointF& position) = 0;
    /// Whether the pointer over `position` would select text (the I-beam shows there).
    virtual bool selectsAt(const QPointF&) const { return true; }
    /// A link pressed and released over the same href.
    virtual void tapLink(const QString& href) = 0;
    /// Ends a drag's selecting (the selection itself stays).
    void stopSelecting() { m_selecting = false; }

private:
    QString m_pressedHref;
    bool m_selectable = false;
    bool m_selecting = false;
};

/// One block of rich text; a click on a link reports the link's href.
class MarkdownTextBlock : public MarkdownSelectableText {
    Q_OBJECT

public:
    explicit MarkdownTextBlock(QWidget* parent = nullptr);
    ~MarkdownTextBlock() override;

    QTextDocument* document() const { return m_document; }
    void setOnLinkTap(std::function<void(const QString&)> onLinkTap) { m_onLinkTap = std::move(onLinkTap); }
    /// Space around the text, inside the widget.
    void setPadding(const QMargins& padding);
    const QMargins& padding() const { return m_padding; }
    /// The colour of text whose runs name none.
    void setDefaultColor(const QColor& color) { m_defaultColor = color; }

    /// The href of the link at `position`, empty when none.
    QString hrefAt(const QPointF& position) const override;
    /// The selected characters as [start, end) document positions; none when nothing is selected.
    std::optional<std::pair<int, int>> selection() const;
    bool hasSelection() const override { return selection().has_value(); }
    QString selectedText() const override;
    void clearSelection() override;
    /// The text's natural width, without wrapping.
    virtual qreal naturalWidth() const;
    QString plainText() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool beginSelectionAt(const QPointF& position) override;
    void extendSelectionTo(const QPointF& position) override;
    void tapLink(const QString& href) override;
    /// The document position nearest to `position` (widget coordinates).
    virtual int documentPositionAt(const QPointF& position) const;

private:
    void layoutFor(qreal textWidth) const;
    void paintStrikeThrough(QPainter& painter, const QRectF& clip) const;
    void setSelection(int anchor, int position);

    QTextDocument* m_document;
    std::function<void(const QString&)> m_onLinkTap;
    QMargins m_padding;
    QColor m_defaultColor;
    int m_selectionAnchor = 0;
    int m_selectionPosition = 0;
    mutable qreal m_laidOutWidth = -2;
    mutable qreal m_naturalWidth = -1;
    /// Heights of the text at the last few text widths: a layout asks for several in one pass,
    /// and each answer would otherwise lay the whole text out again.
    mutable QList<std::pair<int, int>> m_heights;
};

struct MarkdownDrawnCell;

/// A table whose columns take the width of their content (long cells wrap at a cap); wider than
/// the view it scrolls sideways with a thin scroll bar under it. The cells are drawn by the table
/// itself from text layouts, each made when the cell is first measured or drawn: a table of a
/// thousand cells is one widget. A cell's links tap, and a drag selects within one cell.
class MarkdownTableView : public MarkdownSelectableText {
    Q_OBJECT

public:
    /// Builds the first rows of `table` now; `text` is the colour of ordinary text.
    MarkdownTableView(const MarkdownBlock& table, const MarkdownViewOptions& options, const QColor& text,
                      QWidget* parent = nullptr);
    ~MarkdownTableView() override;

    QScrollBar* scrollBar() const { return m_scrollBar; }
    int contentWidth() const;
    /// Rows beyond the first ones are built a few at a time on later turns of the event loop, so
    /// a table of hundreds of rows never holds the loop for long.
    int rowCount() const { return int(m_cells.size()); }
    bool complete() const { return m_cells.size() >= m_table.rows.size(); }

    /// The cells of row `row` built so far.
    int columnCount(int row) const { return row >= 0 && row < m_cells.size() ? int(m_cells[row].size()) : 0; }
    /// The text of a cell as drawn, line breaks as "\n", pictures left out; empty outside the table.
    QString cellText(int row, int column) const;
    /// The cell's rectangle in the table's coordinates (sideways scrolling applied); empty when
    /// the row is not built yet.
    QRect cellRect(int row, int column) const;
    /// The href of the link at `position` (the table's coordinates), empty when none.
    QString hrefAt(const QPointF& position) const override;

    bool hasSelection() const override;
    /// The selected characters of the cell holding the selection.
    QString selectedText() const override;
    void clearSelection() override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool beginSelectionAt(const QPointF& position) override;
    void extendSelectionTo(const QPointF& position) override;
    bool selectsAt(const QPointF& position) const override { return cellAt(position).has_value(); }
    void tapLink(const QString& href) override;

private:
    using Cell = MarkdownDrawnCell;
    struct Geometry {
        QList<int> columns;
        QList<int> rows;
        /// Each row's top, and the table's height below the last rule.
        QList<int> tops;
    };
    const Geometry& geometry() const;
    int scrollOffset() const;
    /// The cell at `position`, or the nearest one in the row and column of a selection.
    std::optional<std::pair<int, int>> cellAt(const QPointF& position) const;
    /// The position in the text of cell (row, column) nearest to `position`.
    int textPositionAt(int row, int column, const QPointF& position) const;
    void setSelection(int row, int column, int anchor, int position);
    void buildSomeRows();
    void buildNextSliceSoon();

    MarkdownBlock m_table;
    MarkdownViewOptions m_options;
    QColor m_text;
    QList<QList<Cell*>> m_cells;
    QColor m_border;
    QColor m_headerFill;
    QScrollBar* m_scrollBar;
    mutable std::optional<Geometry> m_geometry;
    /// The cell holding the selection, and the selection's ends in its text.
    int m_selectedRow = -1;
    int m_selectedColumn = -1;
    int m_selectionAnchor = 0;
    int m_selectionPosition = 0;
};

/// A Markdown document as widgets.
class MarkdownView : public QWidget {
    Q_OBJECT

public:
    MarkdownView(MarkdownDocument document, MarkdownViewOptions options, QWidget* parent = nullptr);

    /// Draws another document with the same options (a streamed reply that grew); the leading
    /// blocks that did not change keep their widgets.
    void setDocument(MarkdownDocument document);
    const MarkdownDocument& markdown() const { return m_document; }
    const MarkdownViewOptions& options() const { return m_options; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    /// Replaces the widgets of the blocks from `first` on.
    void rebuildFrom(int first);

    MarkdownDocument m_document;
    MarkdownViewOptions m_options;
    QVBoxLayout* m_layout;
};

/// The plain code box of prose: the block's text without its final line break, on the muted
/// surface with rounded corners, wrapped, clipped at its edges.
QWidget* buildProseCodeBlock(const MarkdownBlock& block, const MarkdownStyleSheet& sheet);

/// A text block whose lines are `lineHeight` logical pixels apart: the style's height times its
/// scaled size, not times the font's own line spacing, which is taller for the Noto faces.
QTextBlockFormat markdownLineFormat(qreal lineHeight, Qt::Alignment alignment = Qt::AlignLeft);
/// The line height of `style` under the current text scale.
qreal markdownLineHeight(const AppTextStyle& style);

/// `code` without one final line break.
QString withoutFinalLineBreak(const QString& code);

}  // namespace ostrel
