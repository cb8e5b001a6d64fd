#include "app/core/widgets/markdown/markdown_view.h"

#include "app/core/theme/theme_context.h"
#include "app/core/widgets/app_icons.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace ostrel {
namespace {

/// Long table cells wrap at this width rather than widening their column further.
constexpr int kTableCellCap = 320;
/// Rows of a table built with it; the rest follow on later turns, each turn building rows for at
/// most a few milliseconds (a cell is a text document of its own).
constexpr int kTableRowsAtOnce = 8;
constexpr int kTableBuildSliceMs = 6;
/// A table not on screen (its message built ahead of a scroll) has no hurry: shorter slices
/// leave the frames of the scroll that brings it alone.
constexpr int kHiddenTableBuildSliceMs = 2;
/// How often a table out of sight builds a slice on its own.
constexpr int kHiddenTableSliceIntervalMs = 50;
/// Tables up to this many rows show their cells as widgets; longer ones draw them.
constexpr int kTableRowsAlwaysShown = 40;
const QMargins kTableCellPadding{10, 6, 10, 6};
constexpr int kTableScrollBarHeight = 6;
constexpr int kTaskCheckedIcon = 0xF635;
constexpr int kTaskOpenIcon = 0xEF53;

struct MarkdownBuild {
    const MarkdownViewOptions& options;
    /// The colour of ordinary text here (a quote's text is secondary).
    QColor text;
    int listDepth = 0;
};

QTextBlockFormat markdownStyleLineFormat(const AppTextStyle& style, Qt::Alignment alignment = Qt::AlignLeft) {
    return markdownLineFormat(markdownLineHeight(style), alignment);
}

void writeMarkdownInlines(QTextCursor& cursor, const QList<MarkdownInline>& inlines, const QTextCharFormat& format,
                          const MarkdownViewOptions& options) {
    const MarkdownStyleSheet& sheet = options.styleSheet;
    for (const MarkdownInline& node : inlines) {
        QTextCharFormat f = format;
        switch (node.kind) {
        case MarkdownInline::Kind::text: {
            QString text = node.text;
            text.replace(QLatin1Char('\n'), QChar::LineSeparator);
            cursor.insertText(text, f);
            break;
        }
        case MarkdownInline::Kind::strong:
            f.setFontWeight(std::max(f.fontWeight(), sheet.strongWeight));
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::emphasis:
            f.setFontItalic(true);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::strikethrough:
            f.setFontStrikeOut(true);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::code: {
            QFont font = markdownMonospaceFont(sheet.inlineCode);
            font.setWeight(QFont::Weight(f.fontWeight()));
            f.setFont(font, QTextCharFormat::FontPropertiesAll);
            f.setForeground(sheet.inlineCodeText);
            f.setBackground(sheet.inlineCodeFill);
            cursor.insertText(node.text, f);
            break;
        }
        case MarkdownInline::Kind::link:
            f.setAnchor(true);
            f.setAnchorHref(node.href);
            f.setForeground(sheet.link);
            f.setFontWeight(std::max(f.fontWeight(), sheet.linkWeight));
            if (!node.title.isEmpty()) f.setToolTip(node.title);
            writeMarkdownInlines(cursor, node.children, f, options);
            break;
        case MarkdownInline::Kind::image: {
            const qreal lineHeight = QFontMetricsF(f.font()).height();
            const QImage image = options.images ? options.images->imageFor(node.href, lineHeight) : QImage();
            if (image.isNull()) {
                cursor.insertText(node.text, f);
                break;
            }
            const QUrl name(QStringLiteral("markdown-image:%1").arg(cursor.position()));
            cursor.document()->addResource(QTextDocument::ImageResource, name, image);
            QTextImageFormat picture;
            picture.setName(name.toString());
            picture.setWidth(image.width() / image.devicePixelRatio());
            picture.setHeight(image.height() / image.devicePixelRatio());
            picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.insertImage(picture);
            break;
        }
        case MarkdownInline::Kind::softBreak:
            cursor.insertText(options.softLineBreaks ? QString(QChar::LineSeparator) : QStringLiteral(" "), f);
            break;
        case MarkdownInline::Kind::hardBreak: cursor.insertText(QString(QChar::LineSeparator), f); break;
        }
    }
}

MarkdownTextBlock* buildMarkdownTextBlock(const QList<MarkdownInline>& inlines, const AppTextStyle& style, const QColor& colour,
                                  const MarkdownViewOptions& options, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* block = new MarkdownTextBlock;
    QTextDocument* document = block->document();
    const QFont font = ThemeContext::instance().font(style);
    document->setDefaultFont(font);
    block->setDefaultColor(colour);
    QTextCursor cursor(document);
    cursor.setBlockFormat(markdownStyleLineFormat(style, alignment));
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    writeMarkdownInlines(cursor, inlines, format, options);
    if (options.onLinkTap) block->setOnLinkTap(options.onLinkTap);
    return block;
}

MarkdownTextBlock* buildMarkdownPlainBlock(const QString& text, const QFont& font, const AppTextStyle& style,
                                   const QColor& colour) {
    auto* block = new MarkdownTextBlock;
    QTextDocument* document = block->document();
    document->setDefaultFont(font);
    block->setDefaultColor(colour);
    QTextCursor cursor(document);
    cursor.setBlockFormat(markdownStyleLineFormat(style));
    QTextCharFormat format;
    format.setFont(font, QTextCharFormat::FontPropertiesAll);
    format.setForeground(colour);
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(lines, format);
    return block;
}

QWidget* buildMarkdownBlock(const MarkdownBlock& block, const MarkdownBuild& build);

QVBoxLayout* markdownColumnLayout(QWidget* owner, int spacing, const QMargins& margins = {}) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(margins);
    layout->setSpacing(spacing);
    return layout;
}

/// A block quote: the muted surface with a rule down its left side.
class MarkdownQuoteBox final : public QWidget {
public:
    MarkdownQuoteBox(const MarkdownBlock& quote, const MarkdownBuild& outer) {
        const MarkdownStyleSheet& sheet = outer.options.styleSheet;
        m_fill = sheet.quoteFill;
        m_border = sheet.quoteBorder;
        m_borderWidth = sheet.quoteBorderWidth;
        const int pad = sheet.quotePadding;
        QVBoxLayout* layout =
            markdownColumnLayout(this, sheet.blockSpacing, QMargins(pad + m_borderWidth, pad, pad, pad));
        const MarkdownBuild inner{outer.options, sheet.quoteText, outer.listDepth};
        for (const MarkdownBlock& child : quote.children) layout->addWidget(buildMarkdownBlock(child, inner));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_fill);
        painter.fillRect(QRect(0, 0, m_borderWidth, height()), m_border);
    }

private:
    QColor m_fill;
    QColor m_border;
    int m_borderWidth = 3;
};

/// The prose code box: the fill drawn with rounded corners behind the text.
class MarkdownCodeBox final : public QWidget {
public:
    MarkdownCodeBox(QWidget* content, const QColor& fill, qreal radius, int padding) : m_fill(fill), m_radius(radius) {
        markdownColumnLayout(this, 0, QMargins(padding, padding, padding, padding))->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

class MarkdownRule final : public QWidget {
public:
    MarkdownRule(const QColor& colour, int thickness) : m_colour(colour) {
        setFixedHeight(thickness);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

QString markdownBulletFor(const MarkdownBlock& list, int index, int depth) {
    if (list.ordered) return QString::number(list.start + index) + QLatin1Char('.');
    static const QString bullets[] = {QStringLiteral("\u2022"), QStringLiteral("\u25E6"), QStringLiteral("\u25AA")};
    return bullets[depth % 3];
}

QWidget* buildMarkdownList(const MarkdownBlock& list, const MarkdownBuild& build) {
    const MarkdownStyleSheet& sheet = build.options.styleSheet;
    auto* container = new QWidget;
    QVBoxLayout* layout = markdownColumnLayout(container, list.tight ? sheet.tightItemSpacing : sheet.blockSpacing);
    const QFont font = ThemeContext::instance().font(sheet.base);
    int bulletWidth = sheet.bulletWidth;
    if (list.ordered) {
        const QString widest = QString::number(list.start + std::max(0, int(list.children.size()) - 1)) + '.';
        bulletWidth = std::max(bulletWidth, int(std::ceil(QFontMetricsF(font).horizontalAdvance(widest))) + 6);
    }
    const MarkdownBuild inner{build.options, build.text, build.listDepth + 1};
    for (int i = 0; i < list.children.size(); ++i) {
        const MarkdownBlock& item = list.children[i];
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(0);
        // Same font and line height as the item's first line, both from the top: the bullet sits
        // on that line's baseline.
        MarkdownTextBlock* bullet = buildMarkdownPlainBlock(item.taskChecked ? QString() : markdownBulletFor(list, i, build.listDepth),
                                                    font, sheet.base, build.text);
        if (item.taskChecked) {
            // The check box drawn from the icon set, so both states share one look.
            const bool checked = *item.taskChecked;
            const qreal side = std::round(QFontMetricsF(font).height() * 0.85);
            QImage box = AppIcons::pixmap(checked ? kTaskCheckedIcon : kTaskOpenIcon, int(side),
                                          checked ? sheet.link : build.text, 2.0)
                             .toImage();
            box.setDevicePixelRatio(2.0);
            const QUrl name(checked ? QStringLiteral("markdown-task:checked") : QStringLiteral("markdown-task:open"));
            bullet->document()->addResource(QTextDocument::ImageResource, name, box);
            QTextImageFormat picture;
            picture.setName(name.toString());
            picture.setWidth(side);
            picture.setHeight(side);
            picture.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            QTextCursor(bullet->document()).insertImage(picture);
            bullet->setAccessibleName(checked ? QStringLiteral("[x]") : QStringLiteral("[ ]"));
        }
        bullet->setFixedWidth(bulletWidth);
        bullet->setObjectName(QStringLiteral("markdownBullet"));
        rowLayout->addWidget(bullet, 0, Qt::AlignTop);
        auto* content = new QWidget;
        QVBoxLayout* contentLayout = markdownColumnLayout(content, sheet.blockSpacing);
        for (const MarkdownBlock& child : item.children) contentLayout->addWidget(buildMarkdownBlock(child, inner));
        rowLayout->addWidget(content, 1);
        layout->addWidget(row);
    }
    return container;
}

QList<MarkdownTextBlock*> buildMarkdownTableRow(const MarkdownBlock& table, int r, const QColor& text,
                                                const MarkdownViewOptions& options) {
    const MarkdownStyleSheet& sheet = options.styleSheet;
    const bool header = r < table.headerRows;
    const AppTextStyle style = header ? sheet.base.copyWith({.weight = sheet.strongWeight}) : sheet.base;
    QList<MarkdownTextBlock*> row;
    for (const MarkdownTableCell& cell : table.rows[r]) {
        MarkdownTextBlock* block = buildMarkdownTextBlock(cell.inlines, style, text, options, cell.alignment);
        block->setPadding(kTableCellPadding);
        row.append(block);
    }
    return row;
}

QWidget* buildMarkdownTable(const MarkdownBlock& table, const MarkdownBuild& build) {
    QList<QList<MarkdownTextBlock*>> cells;
    const int now = std::min(int(table.rows.size()), kTableRowsAtOnce);
    for (int r = 0; r < now; ++r) cells.append(buildMarkdownTableRow(table, r, build.text, build.options));
    auto* view = new MarkdownTableView(std::move(cells), table.headerRows, build.options.styleSheet);
    if (now < table.rows.size()) {
        // The rest is built from copies: the view that asked may be gone by then.
        view->buildRestLater(int(table.rows.size()),
                             [table, text = build.text, options = build.options](int r) {
                                 return buildMarkdownTableRow(table, r, text, options);
                             });
    }
    return view;
}

QWidget* buildMarkdownBlock(const MarkdownBlock& block, const MarkdownBuild& build) {
    const MarkdownStyleSheet& sheet = build.options.styleSheet;
    switch (block.kind) {
    case MarkdownBlock::Kind::paragraph: return buildMarkdownTextBlock(block.inlines, sheet.base, build.text, build.options);
    case MarkdownBlock::Kind::heading: {
        const MarkdownHeadingStyle& heading = sheet.headings[size_t(std::clamp(block.level, 1, 6) - 1)];
        MarkdownTextBlock* text = buildMarkdownTextBlock(block.inlines, heading.text, build.text, build.options);
        text->setPadding(QMargins(0, heading.spaceAbove, 0, heading.spaceBelow));
        return text;
    }
    case MarkdownBlock::Kind::quote: return new MarkdownQuoteBox(block, build);
    case MarkdownBlock::Kind::list: return buildMarkdownList(block, build);
    case MarkdownBlock::Kind::listItem: {
        auto* column = new QWidget;
        QVBoxLayout* layout = markdownColumnLayout(column, sheet.blockSpacing);
        for (const MarkdownBlock& child : block.children) layout->addWidget(buildMarkdownBlock(child, build));
        return column;
    }
    case MarkdownBlock::Kind::code: {
        const MarkdownBlockBuilder builder = build.options.builders.value(QStringLiteral("pre"));
        return builder ? builder(block) : buildProseCodeBlock(block, sheet);
    }
    case MarkdownBlock::Kind::table: return buildMarkdownTable(block, build);
    case MarkdownBlock::Kind::rule: return new MarkdownRule(sheet.rule, sheet.ruleThickness);
    }
    return new QWidget;
}

}  // namespace

QTextBlockFormat markdownLineFormat(qreal lineHeight, Qt::Alignment alignment) {
    QTextBlockFormat format;
    format.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
    format.setAlignment(alignment);
    return format;
}

qreal markdownLineHeight(const AppTextStyle& style) {
    return style.lineHeight(ThemeContext::instance().textScaler());
}

QImage MarkdownInlineImages::imageFor(const QString&, qreal) const { return {}; }

QString withoutFinalLineBreak(const QString& code) {
    return code.endsWith(QLatin1Char('\n')) ? code.chopped(1) : code;
}

QWidget* buildProseCodeBlock(const MarkdownBlock& block, const MarkdownStyleSheet& sheet) {
    MarkdownTextBlock* text = buildMarkdownPlainBlock(withoutFinalLineBreak(block.code), markdownMonospaceFont(sheet.codeBlockText),
                                              sheet.codeBlockText, sheet.codeBlockTextColor);
    text->setObjectName(QStringLiteral("markdownCodeText"));
    return new MarkdownCodeBox(text, sheet.codeBlockFill, sheet.codeBlockRadius, sheet.codeBlockPadding);
}

MarkdownTextBlock::MarkdownTextBlock(QWidget* parent) : QWidget(parent), m_document(new QTextDocument(this)) {
    m_document->setDocumentMargin(0);
    m_document->setUndoRedoEnabled(false);
    QTextOption option = m_document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_document->setDefaultTextOption(option);
    connect(m_document, &QTextDocument::contentsChanged, this, [this] {
        m_laidOutWidth = -2;
        m_naturalWidth = -1;
        m_heights.clear();
        updateGeometry();
        update();
    });
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MarkdownTextBlock::~MarkdownTextBlock() = default;

void MarkdownTextBlock::setPadding(const QMargins& padding) {
    m_padding = padding;
    m_heights.clear();
    updateGeometry();
    update();
}

void MarkdownTextBlock::layoutFor(qreal textWidth) const {
    if (textWidth == m_laidOutWidth) return;
    m_document->setTextWidth(textWidth);
    m_laidOutWidth = textWidth;
}

qreal MarkdownTextBlock::naturalWidth() const {
    if (m_naturalWidth < 0) {
        layoutFor(-1);
        m_naturalWidth = m_document->size().width();
    }
    return m_naturalWidth;
}

QString MarkdownTextBlock::plainText() const { return m_document->toPlainText(); }

int MarkdownTextBlock::heightForWidth(int width) const {
    constexpr qsizetype kHeightsKept = 4;
    const int textWidth = std::max(1, width - m_padding.left() - m_padding.right());
    for (const auto& [known, height] : std::as_const(m_heights))
        if (known == textWidth) return height;
    layoutFor(textWidth);
    const int height = int(std::ceil(m_document->size().height())) + m_padding.top() + m_padding.bottom();
    if (m_heights.size() >= kHeightsKept) m_heights.removeFirst();
    m_heights.append({textWidth, height});
    return height;
}

QSize MarkdownTextBlock::sizeHint() const {
    const int width = int(std::ceil(naturalWidth())) + m_padding.left() + m_padding.right();
    return {width, heightForWidth(width)};
}

QSize MarkdownTextBlock::minimumSizeHint() const { return {m_padding.left() + m_padding.right() + 8, 0}; }

QString MarkdownTextBlock::hrefAt(const QPointF& position) const {
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    return m_document->documentLayout()->anchorAt(position - QPointF(m_padding.left(), m_padding.top()));
}

void MarkdownTextBlock::setSelectable(bool selectable) {
    m_selectable = selectable;
    if (!selectable) clearSelection();
}

std::optional<std::pair<int, int>> MarkdownTextBlock::selection() const {
    if (m_selectionAnchor == m_selectionPosition) return std::nullopt;
    return std::pair(std::min(m_selectionAnchor, m_selectionPosition), std::max(m_selectionAnchor, m_selectionPosition));
}

QString MarkdownTextBlock::selectedText() const {
    const auto range = selection();
    if (!range) return {};
    QTextCursor cursor(m_document);
    cursor.setPosition(range->first);
    cursor.setPosition(range->second, QTextCursor::KeepAnchor);
    // Line and paragraph separators come back as Unicode separators.
    QString text = cursor.selectedText();
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.remove(QChar::ObjectReplacementCharacter);
    return text;
}

void MarkdownTextBlock::setSelection(int anchor, int position) {
    const int last = std::max(0, m_document->characterCount() - 1);
    anchor = std::clamp(anchor, 0, last);
    position = std::clamp(position, 0, last);
    if (anchor == m_selectionAnchor && position == m_selectionPosition) return;
    const bool had = selection().has_value();
    m_selectionAnchor = anchor;
    m_selectionPosition = position;
    update();
    if (had || selection()) Q_EMIT selectionChanged();
}

void MarkdownTextBlock::clearSelection() {
    m_selecting = false;
    setSelection(m_selectionPosition, m_selectionPosition);
}

int MarkdownTextBlock::documentPositionAt(const QPointF& position) const {
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    const int hit = m_document->documentLayout()->hitTest(position - QPointF(m_padding.left(), m_padding.top()),
                                                          Qt::FuzzyHit);
    return std::max(hit, 0);
}

void MarkdownTextBlock::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paintText(painter, event->rect());
}

void MarkdownTextBlock::paintText(QPainter& painter, const QRect& exposed) const {
    layoutFor(std::max(1, width() - m_padding.left() - m_padding.right()));
    painter.save();
    painter.translate(m_padding.left(), m_padding.top());
    QAbstractTextDocumentLayout::PaintContext context;
    // Only what is shown is drawn: a long text in a tall row is mostly off screen.
    context.clip = QRectF(exposed).translated(-m_padding.left(), -m_padding.top());
    context.palette = palette();
    if (m_defaultColor.isValid()) context.palette.setColor(QPalette::Text, m_defaultColor);
    if (const auto range = selection()) {
        QAbstractTextDocumentLayout::Selection selected;
        selected.cursor = QTextCursor(m_document);
        selected.cursor.setPosition(range->first);
        selected.cursor.setPosition(range->second, QTextCursor::KeepAnchor);
        selected.format.setBackground(context.palette.color(QPalette::Highlight));
        selected.format.setForeground(context.palette.color(QPalette::HighlightedText));
        context.selections.append(selected);
    }
    m_document->documentLayout()->draw(&painter, context);
    paintStrikeThrough(painter, context.clip);
    painter.restore();
}

void MarkdownTextBlock::paintStrikeThrough(QPainter& painter, const QRectF& clip) const {
    // Qt leaves out the line for runs drawn entirely in a fallback face (all-CJK text, for one),
    // so the line is drawn here at the run's own font's position; over Latin text it coincides
    // with Qt's.
    for (QTextBlock block = m_document->begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QRectF bounds = m_document->documentLayout()->blockBoundingRect(block);
        if (bounds.top() > clip.bottom()) break;
        if (bounds.bottom() < clip.top()) continue;
        const QPointF origin = bounds.topLeft();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.fontStrikeOut()) continue;
            const QFontMetricsF metrics(format.font());
            const int from = fragment.position() - block.position();
            const int to = from + fragment.length();
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int start = std::max(from, line.textStart());
                const int end = std::min(to, line.textStart() + line.textLength());
                if (start >= end) continue;
                const qreal thickness = std::max<qreal>(1.0, std::round(metrics.lineWidth()));
                const qreal y = std::round(origin.y() + line.y() + line.ascent() - metrics.strikeOutPos());
                const qreal left = origin.x() + line.cursorToX(start);
                const qreal right = origin.x() + line.cursorToX(end);
                const QColor colour = format.foreground().style() == Qt::NoBrush ? m_defaultColor
                                                                                  : format.foreground().color();
                painter.fillRect(QRectF(left, y, right - left, thickness), colour);
            }
        }
    }
}

void MarkdownTextBlock::mouseMoveEvent(QMouseEvent* event) {
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        setSelection(m_selectionAnchor, documentPositionAt(event->position()));
        event->accept();
        return;
    }
    const bool overLink = !hrefAt(event->position()).isEmpty();
    if (overLink) {
        setCursor(Qt::PointingHandCursor);
    } else if (m_selectable) {
        setCursor(Qt::IBeamCursor);
    } else {
        unsetCursor();
    }
    event->ignore();
}

void MarkdownTextBlock::mousePressEvent(QMouseEvent* event) {
    m_pressedHref = event->button() == Qt::LeftButton ? hrefAt(event->position()) : QString();
    if (m_pressedHref.isEmpty() && m_selectable && event->button() == Qt::LeftButton) {
        // A press starts over: the old selection goes, a drag from here makes the new one.
        const int at = documentPositionAt(event->position());
        setSelection(at, at);
        m_selecting = true;
        event->accept();
        return;
    }
    if (m_pressedHref.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MarkdownTextBlock::mouseReleaseEvent(QMouseEvent* event) {
    if (std::exchange(m_selecting, false) && event->button() == Qt::LeftButton) {
        event->accept();
        return;
    }
    const QString pressed = std::exchange(m_pressedHref, QString());
    if (pressed.isEmpty() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    if (hrefAt(event->position()) == pressed && m_onLinkTap) m_onLinkTap(pressed);
}

void MarkdownTextBlock::leaveEvent(QEvent* event) {
    unsetCursor();
    QWidget::leaveEvent(event);
}

MarkdownTableView::MarkdownTableView(QList<QList<MarkdownTextBlock*>> cells, int headerRows,
                                     const MarkdownStyleSheet& sheet, QWidget* parent)
    : QWidget(parent),
      m_cells(std::move(cells)),
      m_headerRows(headerRows),
      m_border(sheet.tableBorder),
      m_headerFill(sheet.tableHeaderFill),
      m_scrollBar(new QScrollBar(Qt::Horizontal, this)) {
    m_geometry.tops = {1};
    for (const auto& row : m_cells) adoptCells(row);
    m_scrollBar->setFixedHeight(kTableScrollBarHeight);
    m_scrollBar->setStyleSheet(QStringLiteral("QScrollBar:horizontal{height:%1px;background:transparent;border:none;}"
                                              "QScrollBar::handle:horizontal{background:%2;border-radius:%3px;"
                                              "min-width:24px;}"
                                              "QScrollBar::add-line:horizontal,QScrollBar::sub-line:horizontal{"
                                              "width:0;border:none;}"
                                              "QScrollBar::add-page:horizontal,QScrollBar::sub-page:horizontal{"
                                              "background:transparent;}")
                                   .arg(kTableScrollBarHeight)
                                   .arg(m_border.darker(115).name(QColor::HexArgb))
                                   .arg(kTableScrollBarHeight / 2));
    m_scrollBar->hide();
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this] {
        placeCells();
        update();
    });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (m_cells.size() > kTableRowsAlwaysShown) switchToPaintedCells();
}

void MarkdownTableView::adoptCells(const QList<MarkdownTextBlock*>& cells) {
    for (MarkdownTextBlock* cell : cells) {
        // Hidden before it joins the table: a child hidden later asks its parent to lay out again.
        if (m_paintsCells) cell->hide();
        cell->setParent(this);
        // A drawn cell's own repaint reaches nothing: the table draws it again.
        connect(cell, &MarkdownTextBlock::selectionChanged, this, [this] {
            if (m_paintsCells) update();
        });
        connect(cell->document(), &QTextDocument::contentsChanged, this, [this] {
            m_geometry = Geometry{};
            m_geometry.tops = {1};
            m_measuredRows = 0;
            updateGeometry();
            update();
        });
    }
}

void MarkdownTableView::switchToPaintedCells() {
    if (m_paintsCells) return;
    m_paintsCells = true;
    for (const auto& row : std::as_const(m_cells))
        for (MarkdownTextBlock* cell : row) cell->hide();
    setMouseTracking(true);
    update();
}

void MarkdownTableView::buildRestLater(int total, std::function<QList<MarkdownTextBlock*>(int row)> build) {
    m_totalRows = total;
    m_buildRow = std::move(build);
    if (m_totalRows > kTableRowsAlwaysShown) switchToPaintedCells();
    buildNextSliceSoon();
}

void MarkdownTableView::buildNextSliceSoon() {
    if (!m_sliceTimer) {
        m_sliceTimer = new QTimer(this);
        m_sliceTimer->setSingleShot(true);
        connect(m_sliceTimer, &QTimer::timeout, this,
                [this] { buildRows(isVisible() ? kTableBuildSliceMs : kHiddenTableBuildSliceMs); });
    }
    // A timer, not a posted call: posted calls run back to back in one pass of the event loop, so
    // the slices joined into one long stall; a timer due a millisecond after this slice lets the
    // loop paint and answer input in between. Out of sight the table is in no hurry: whoever
    // holds it aside builds it between frames (`buildFor`), and its own slices only make sure it
    // is finished some time.
    m_sliceTimer->start(isVisible() ? 1 : kHiddenTableSliceIntervalMs);
}

bool MarkdownTableView::buildFor(std::chrono::milliseconds budget) {
    if (m_buildRow) buildRows(int(budget.count()));
    return complete();
}

void MarkdownTableView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown while it grows: the next rows at the on-screen pace.
    if (m_buildRow) buildNextSliceSoon();
}

void MarkdownTableView::buildRows(int budgetMs) {
    if (!m_buildRow) return;
    QElapsedTimer slice;
    slice.start();
    QList<MarkdownTextBlock*> added;
    while (m_cells.size() < m_totalRows && (added.isEmpty() || slice.elapsed() < budgetMs)) {
        QList<MarkdownTextBlock*> row = m_buildRow(int(m_cells.size()));
        adoptCells(row);
        for (MarkdownTextBlock* cell : row) {
            // Measured here, in this slice, rather than by the next paint all at once.
            cell->naturalWidth();
            if (!m_paintsCells && isVisible()) cell->show();
        }
        added += row;
        m_cells.append(std::move(row));
    }
    // The new rows' heights, in this slice too.
    tableGeometry();
    if (m_cells.size() >= m_totalRows) {
        m_buildRow = nullptr;
        if (m_sliceTimer) m_sliceTimer->stop();
    } else {
        buildNextSliceSoon();
    }
    // Every enclosing widget hears of the growth now, not one layout a turn: a list that
    // measures its rows meanwhile would otherwise read heights kept from before it and keep the
    // row at its old height. A hidden widget's parent does not lay it out, so the news stops there.
    for (QWidget* widget = this; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        widget->updateGeometry();
        if (widget->isHidden()) break;
    }
    placeCells();
    update();
    Q_EMIT cellsAdded(added);
}

const MarkdownTableView::Geometry& MarkdownTableView::tableGeometry() const {
    if (m_measuredRows == m_cells.size()) return m_geometry;
    Geometry& kept = m_geometry;
    const int padding = kTableCellPadding.left() + kTableCellPadding.right();
    bool widened = false;
    for (qsizetype r = m_measuredRows; r < m_cells.size(); ++r) {
        const QList<MarkdownTextBlock*>& row = m_cells[r];
        while (kept.columns.size() < row.size()) {
            kept.columns.append(0);
            widened = true;
        }
        for (qsizetype c = 0; c < row.size(); ++c) {
            const int natural = std::min(int(std::ceil(row[c]->naturalWidth())) + padding, kTableCellCap + padding);
            if (natural <= kept.columns[c]) continue;
            kept.columns[c] = natural;
            widened = true;
        }
    }
    // A wider column changes the heights of the rows measured before; otherwise they stand.
    const qsizetype from = widened ? 0 : m_measuredRows;
    kept.rows.resize(from);
    kept.tops.resize(from + 1);
    for (qsizetype r = from; r < m_cells.size(); ++r) {
        const QList<MarkdownTextBlock*>& row = m_cells[r];
        int height = 0;
        for (qsizetype c = 0; c < row.size(); ++c) height = std::max(height, row[c]->heightForWidth(kept.columns[c]));
        kept.rows.append(height);
        kept.tops.append(kept.tops.last() + height + 1);
    }
    kept.width = 1;
    for (int column : std::as_const(kept.columns)) kept.width += column + 1;
    m_measuredRows = int(m_cells.size());
    return kept;
}

int MarkdownTableView::contentWidth() const { return tableGeometry().width; }

int MarkdownTableView::heightForWidth(int width) const {
    const Geometry& measured = tableGeometry();
    return measured.tops.last() + (measured.width > width ? kTableScrollBarHeight + 2 : 0);
}

QSize MarkdownTableView::sizeHint() const {
    const int width = contentWidth();
    return {width, heightForWidth(width)};
}

QSize MarkdownTableView::minimumSizeHint() const { return {40, heightForWidth(40)}; }

int MarkdownTableView::scrollOffset() const { return m_scrollBar->isVisible() ? m_scrollBar->value() : 0; }

void MarkdownTableView::resizeEvent(QResizeEvent*) {
    const int range = std::max(0, contentWidth() - width());
    m_scrollBar->setRange(0, range);
    m_scrollBar->setPageStep(width());
    m_scrollBar->setVisible(range > 0);
    m_scrollBar->setGeometry(0, height() - kTableScrollBarHeight, width(), kTableScrollBarHeight);
    placeCells();
}

QRect MarkdownTableView::cellRect(int row, int column) const {
    const Geometry& measured = tableGeometry();
    if (row < 0 || row >= measured.rows.size() || column < 0 || column >= m_cells[row].size()) return {};
    int x = 1 - scrollOffset();
    for (int c = 0; c < column; ++c) x += measured.columns[c] + 1;
    return {x, measured.tops[row], measured.columns[column], measured.rows[row]};
}

MarkdownTextBlock* MarkdownTableView::cell(int row, int column) const {
    if (row < 0 || row >= m_cells.size() || column < 0 || column >= m_cells[row].size()) return nullptr;
    return m_cells[row][column];
}

void MarkdownTableView::placeCells() {
    // Drawn cells are placed when they are drawn or pointed at.
    if (m_paintsCells) return;
    const Geometry& measured = tableGeometry();
    const int offset = scrollOffset();
    for (int r = 0; r < m_cells.size(); ++r) {
        int x = 1 - offset;
        for (int c = 0; c < m_cells[r].size(); ++c) {
            m_cells[r][c]->setGeometry(x, measured.tops[r], measured.columns[c], measured.rows[r]);
            x += measured.columns[c] + 1;
        }
    }
}

void MarkdownTableView::paintEvent(QPaintEvent* event) {
    const Geometry& measured = tableGeometry();
    const int offset = scrollOffset();
    const QRect exposed = event->rect();
    const int tableWidth = measured.width;
    const int tableHeight = measured.tops.last();
    QPainter painter(this);
    if (m_headerRows > 0) {
        const int headerBottom = measured.tops[std::min<qsizetype>(m_headerRows, measured.rows.size())];
        painter.fillRect(QRect(-offset, 0, tableWidth, headerBottom), m_headerFill);
    }
    // The rows the exposed part reaches: the one holding its top to the one holding its bottom.
    const qsizetype first = std::max<qsizetype>(
        0, std::upper_bound(measured.tops.begin(), measured.tops.end(), exposed.top()) - measured.tops.begin() - 1);
    qsizetype last = first;
    while (last < measured.rows.size() && measured.tops[last] <= exposed.bottom()) ++last;
    painter.fillRect(QRect(-offset, measured.tops[first] - 1, tableWidth, 1), m_border);
    for (qsizetype r = first; r < last; ++r)
        painter.fillRect(QRect(-offset, measured.tops[r + 1] - 1, tableWidth, 1), m_border);
    int x = -offset;
    painter.fillRect(QRect(x, 0, 1, tableHeight), m_border);
    for (int column : std::as_const(measured.columns)) {
        x += column + 1;
        painter.fillRect(QRect(x, 0, 1, tableHeight), m_border);
    }
    if (!m_paintsCells) return;
    for (qsizetype r = first; r < last; ++r) {
        int left = 1 - offset;
        for (qsizetype c = 0; c < m_cells[r].size(); ++c) {
            const QRect box(left, measured.tops[r], measured.columns[c], measured.rows[r]);
            left += measured.columns[c] + 1;
            if (!box.intersects(exposed)) continue;
            MarkdownTextBlock* cell = m_cells[r][c];
            // A hidden widget's geometry is a plain field: setting it sends and lays out nothing.
            if (cell->geometry() != box) cell->setGeometry(box);
            painter.save();
            painter.setClipRect(box, Qt::IntersectClip);
            painter.translate(box.topLeft());
            cell->paintText(painter, exposed.translated(-box.topLeft()) & QRect(QPoint(), box.size()));
            painter.restore();
        }
    }
}

QPoint MarkdownTableView::cellAt(const QPointF& position) const {
    if (!m_paintsCells) return {-1, -1};
    const Geometry& measured = tableGeometry();
    const int y = int(std::floor(position.y()));
    const qsizetype row = std::upper_bound(measured.tops.begin(), measured.tops.end(), y) - measured.tops.begin() - 1;
    if (row < 0 || row >= measured.rows.size() || y >= measured.tops[row] + measured.rows[row]) return {-1, -1};
    int left = 1 - scrollOffset();
    const int x = int(std::floor(position.x()));
    for (qsizetype c = 0; c < m_cells[row].size(); ++c) {
        if (x >= left && x < left + measured.columns[c]) return {int(c), int(row)};
        left += measured.columns[c] + 1;
    }
    return {-1, -1};
}

bool MarkdownTableView::sendToCell(QPoint at, QMouseEvent* event, void (MarkdownTextBlock::*handler)(QMouseEvent*)) {
    MarkdownTextBlock* target = cell(at.y(), at.x());
    if (!target) return false;
    const QRect box = cellRect(at.y(), at.x());
    if (target->geometry() != box) target->setGeometry(box);
    QMouseEvent local(event->type(), event->position() - box.topLeft(), event->scenePosition(), event->globalPosition(),
                      event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    (target->*handler)(&local);
    return local.isAccepted();
}

void MarkdownTableView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = cellAt(event->position());
    if (at.x() < 0 || !sendToCell(at, event, &MarkdownTextBlock::mousePressEvent)) {
        m_pressedCell = {-1, -1};
        event->ignore();
        return;
    }
    m_pressedCell = at;
    event->accept();
}

void MarkdownTableView::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressedCell.x() >= 0 && (event->buttons() & Qt::LeftButton)) {
        // A drag stays with the cell it began in, as a grabbed widget would.
        event->setAccepted(sendToCell(m_pressedCell, event, &MarkdownTextBlock::mouseMoveEvent));
        return;
    }
    const QPoint at = cellAt(event->position());
    MarkdownTextBlock* target = cell(at.y(), at.x());
    if (!target) {
        unsetCursor();
        event->ignore();
        return;
    }
    const QRect box = cellRect(at.y(), at.x());
    if (target->geometry() != box) target->setGeometry(box);
    if (!target->hrefAt(event->position() - box.topLeft()).isEmpty()) setCursor(Qt::PointingHandCursor);
    else if (target->isSelectable()) setCursor(Qt::IBeamCursor);
    else unsetCursor();
    event->ignore();
}

void MarkdownTableView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = std::exchange(m_pressedCell, QPoint(-1, -1));
    event->setAccepted(at.x() >= 0 && sendToCell(at, event, &MarkdownTextBlock::mouseReleaseEvent));
}

void MarkdownTableView::leaveEvent(QEvent* event) {
    unsetCursor();
    QWidget::leaveEvent(event);
}

void MarkdownTableView::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    if (!m_scrollBar->isVisible() || std::abs(delta.x()) <= std::abs(delta.y())) {
        event->ignore();
        return;
    }
    m_scrollBar->setValue(m_scrollBar->value() - delta.x() / 2);
    event->accept();
}

MarkdownView::MarkdownView(MarkdownDocument document, MarkdownViewOptions options, QWidget* parent)
    : QWidget(parent), m_document(std::move(document)), m_options(std::move(options)) {
    m_layout = markdownColumnLayout(this, m_options.styleSheet.blockSpacing);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuildFrom(0);
}

void MarkdownView::setDocument(MarkdownDocument document) {
    // A streamed reply grows at its end: the blocks that stayed the same keep their widgets.
    qsizetype kept = 0;
    while (kept < m_document.blocks.size() && kept < document.blocks.size() &&
           m_document.blocks[kept] == document.blocks[kept]) {
        ++kept;
    }
    m_document = std::move(document);
    rebuildFrom(int(kept));
}

int MarkdownView::heightForWidth(int width) const { return m_layout->totalHeightForWidth(width); }

void MarkdownView::rebuildFrom(int first) {
    while (QLayoutItem* item = m_layout->takeAt(first)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const MarkdownBuild build{m_options, m_options.styleSheet.text, 0};
    for (qsizetype i = first; i < m_document.blocks.size(); ++i) {
        m_layout->addWidget(buildMarkdownBlock(m_document.blocks[i], build));
    }
    updateGeometry();
}

}  // namespace ostrel
